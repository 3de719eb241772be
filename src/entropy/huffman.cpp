#include "entropy/huffman.h"

#include <array>
#include <cassert>
#include <cstring>
#include <utility>

namespace qk {

void huff_init(HuffModel& m) {
  for (int s = 0; s < SYMBOL_COUNT; ++s) {
    m.weight[s] = 1;
    m.child[s] = int16_t(TREE_SIZE + s);
    m.parent[TREE_SIZE + s] = int16_t(s);
  }
  for (int j = SYMBOL_COUNT, i = 0; j < TREE_SIZE; ++j, i += 2) {
    m.weight[j] = uint16_t(m.weight[i] + m.weight[i + 1]);
    m.child[j] = int16_t(i);
    m.parent[i] = m.parent[i + 1] = int16_t(j);
  }
  m.weight[TREE_SIZE] = 0xFFFF;
  for (int d = 2; d <= DECODE_BITS; ++d) m.weight[stand_in_node(d) + 1] = 0xFFFF;
  m.weight[ABOVE_NODE + 1] = 0xFFFF;
  m.parent[ROOT_NODE] = 0;
  for (int s = 0; s < SYMBOL_COUNT; ++s) m.guessed_length[s] = uint8_t(huff_code(m, s).length);
}

HuffCode huff_code(const HuffModel& m, int symbol) {
  // Walk from the leaf up; each node's number gives its branch bit.
  uint32_t bits = 0;
  int length = 0;
  for (int n = m.parent[TREE_SIZE + symbol]; n != ROOT_NODE; n = m.parent[n]) {
    bits = bits >> 1 | uint32_t(n & 1) << 31;
    ++length;
  }
  return {bits, length};
}

HuffBits huff_encode_rebuilding(HuffDecoder& d, int symbol) {
  const HuffCode c = huff_code(d.model, symbol);
  huff_decoder_rebuild_and_update(d, TREE_SIZE + symbol);
  return {c.bits >> (32 - c.length), unsigned(c.length)};
}

// Points the children of the subtree now at position n back at n.
static void relink(HuffModel& m, int n) {
  const int c = m.child[n];
  // A leaf has one entry, written twice: exchanges would mispredict a branch.
  const int second = c < TREE_SIZE ? c + 1 : c;
  m.parent[c] = int16_t(n);
  m.parent[second] = int16_t(n);
}

namespace {

using Table = DecodeTable<DECODE_BITS>;
constexpr int K = DECODE_BITS;

// Fills the entries and places below node v, which stands at place h, D
// levels below the root.  The level is a template argument, so that every
// span is a constant and the levels near the bottom unroll.
template <int D>
void fill_entries(Table& t, const HuffModel& m, unsigned v, unsigned h) {
  const unsigned c = uint16_t(m.child[v]);
  if (D == K || c >= unsigned(TREE_SIZE)) {
    const Table::Entry e{uint16_t(c), uint16_t(D)};
    // On the last level a leaf's entry is the one entry an inner node's
    // is: no branch on the kind.
    if (D < K && c >= unsigned(TREE_SIZE)) {
      Table::Entry* const first = t.entry + ((h << (K - D)) - (1u << K));
      for (unsigned k = 0; k < 1u << (K - D); ++k) first[k] = e;
      for (int d = D + 1; d <= K; ++d) {
        uint16_t* const below = t.node + (h << (d - D));
        for (unsigned k = 0; k < 1u << (d - D); ++k) below[k] = uint16_t(stand_in_node(d));
      }
    } else {
      t.entry[h - (1u << K)] = e;
    }
    return;
  }
  if constexpr (D < K) {
    for (unsigned bit = 0; bit < 2; ++bit) {
      const unsigned u = c + bit, hu = 2 * h + bit;
      t.node[hu] = uint16_t(u);
      t.place[u] = uint16_t(hu);
      fill_entries<D + 1>(t, m, u, hu);
    }
  }
}

// The same for a level known only at run time: one indirect call.
template <int... D>
constexpr auto fill_entries_by_level(std::integer_sequence<int, D...>) {
  using Fill = void (*)(Table&, const HuffModel&, unsigned, unsigned);
  return std::array<Fill, sizeof...(D)>{fill_entries<D>...};
}
constexpr auto FILL_AT = fill_entries_by_level(std::make_integer_sequence<int, K + 1>());

void fill_entries(Table& t, const HuffModel& m, unsigned v, unsigned h, int depth) { FILL_AT[depth](t, m, v, h); }

void fill_table(Table& t, HuffModel& m) {
  // Each symbol raises a stand-in once at most, and the root reaches the
  // limit within 0x8000 symbols: from 0 here they stay below their partners.
  for (int d = 2; d <= K; ++d) m.weight[stand_in_node(d)] = 0;
  std::memset(t.place, 0, sizeof t.place);
  t.node[0] = t.node[1] = uint16_t(ABOVE_NODE);
  t.place[ROOT_NODE] = 1;
  fill_entries(t, m, ROOT_NODE, 1, 0);
}

// Clears the places below v, which stood D levels below the root, down to
// the table's last level: its subtree has sunk, and the fill that follows
// gives back the places of the nodes still within the levels.
void clear_places(Table& t, const HuffModel& m, unsigned v, int depth) {
  const unsigned c = uint16_t(m.child[v]);
  if (depth == K || c >= unsigned(TREE_SIZE)) return;
  for (unsigned u = c; u < c + 2; ++u) {
    t.place[u] = 0;
    clear_places(t, m, u, depth + 1);
  }
}

int depth_of(unsigned h) { return h == 0 ? K + 1 : 31 - __builtin_clz(h); }

// Rewrites the table below n and x, at places hn and hx (0 if deeper),
// after they exchanged their subtrees.  (The common cases, both on one of
// the two lowest levels, are done in line by huff_decoder_update_from.)
void refresh_exchanged(Table& t, const HuffModel& m, unsigned n, unsigned hn, unsigned x, unsigned hx) {
  const int dn = depth_of(hn), dx = depth_of(hx);
  if (dx > dn) clear_places(t, m, x, dn);  // x's new subtree came from higher up
  if (dn > dx) clear_places(t, m, n, dx);
  if (hn != 0) fill_entries(t, m, n, hn, dn);
  if (hx != 0) fill_entries(t, m, x, hx, dx);
}

// a where `mask` is all ones, b where it is 0: masks, since the compiler
// turns selects into branches otherwise.
inline unsigned pick(unsigned mask, unsigned a, unsigned b) { return b ^ ((a ^ b) & mask); }

// fill_entries<K - 1> without a branch on the kind of v's child c, which is
// a coin toss on binaries.  A leaf's writes to places go to v's own place,
// which they give again.
[[gnu::always_inline]] inline void fill_above_last(Table& t, const HuffModel& m, unsigned v, unsigned c, unsigned h) {
  const uint16_t* const child = reinterpret_cast<const uint16_t*>(m.child);
  const unsigned inner = (c - unsigned(TREE_SIZE)) >> 31;  // its children on the last level
  const unsigned mask = 0u - inner;
  const unsigned u = c & mask;  // a node of the tree, so that the loads stay in bounds
  const unsigned g = 2 * h - (1u << K);
  const uint16_t length = uint16_t(K - 1 + inner);
  t.entry[g] = {uint16_t(pick(mask, child[u], c)), length};
  t.entry[g + 1] = {uint16_t(pick(mask, child[u + 1], c)), length};
  const unsigned s = pick(mask, c, stand_in_node(K));  // a leaf's stand-ins fill the last level
  t.node[2 * h] = uint16_t(s);
  t.node[2 * h + 1] = uint16_t(s + inner);
  t.place[pick(mask, c, v)] = uint16_t(pick(mask, 2 * h, h));
  t.place[pick(mask, c + 1, v)] = uint16_t(pick(mask, 2 * h + 1, h));
}

// Raises n and the nodes above it, as an update does while no exchange is
// due: up to the first node that is due, which is returned (-1 if none).
// Within the table's levels the climb reads the nodes from their places.
int raise_from(const Table& t, HuffModel& m, unsigned n) {
  const uint16_t* const parent = reinterpret_cast<const uint16_t*>(m.parent);
  for (;;) {
    const unsigned h = t.place[n];
    if (h != 0) return huff_raise_places<K>(t, m, h);
    const uint16_t w = m.weight[n];
    if (w == m.weight[n + 1]) return int(n);
    m.weight[n] = uint16_t(w + 1);
    n = parent[n];
  }
}

}  // namespace

void huff_rebuild(HuffModel& m) {
  // Gather the leaves in node order, halving their weights (rounded up).
  int p = 0;
  for (int n = 0; n < TREE_SIZE; ++n) {
    if (m.child[n] >= TREE_SIZE) {
      m.child[p] = m.child[n];
      m.weight[p] = uint16_t((m.weight[n] + 1) / 2);
      ++p;
    }
  }
  assert(p == SYMBOL_COUNT);
  // Join the two lightest unjoined nodes and insert the sum above every node
  // of equal or smaller weight, keeping the array sorted.
  // The sums never decrease, so each new node goes above the one before:
  // the place is found stepping up from there, once over the array in all.
  int q = 1;
  for (int j = SYMBOL_COUNT, i = 0; j < TREE_SIZE; ++j, i += 2) {
    const uint16_t f = uint16_t(m.weight[i] + m.weight[i + 1]);
    ++q;
    while (q < j && m.weight[q] <= f) ++q;
    // Entries q..j-1 move up one place (overlapping: memmove).
    std::memmove(m.weight + q + 1, m.weight + q, std::size_t(j - q) * sizeof m.weight[0]);
    std::memmove(m.child + q + 1, m.child + q, std::size_t(j - q) * sizeof m.child[0]);
    m.weight[q] = f;
    m.child[q] = int16_t(i);
  }
  for (int n = 0; n < TREE_SIZE; ++n) relink(m, n);
}

void huff_decoder_init(HuffDecoder& d) {
  huff_init(d.model);
  fill_table(d.table, d.model);
}

void huff_decoder_update_from(HuffDecoder& d, int due) {
  HuffModel& m = d.model;
  Table& t = d.table;
  unsigned n = unsigned(due);
  do {
    // As update_walk: n and n+1..x weigh w-1, and n would reach w; so n
    // keeps w-1 and x takes w, with the subtrees exchanged.  The values
    // come from registers, not from the entries just stored.
    const uint16_t w = uint16_t(m.weight[n] + 1);
    const unsigned x = huff_last_of_run(m, n);
    m.weight[x] = w;
    const int16_t cn = m.child[n], cx = m.child[x];
    m.child[n] = cx;
    m.child[x] = cn;
    m.parent[cx] = m.parent[cx < TREE_SIZE ? cx + 1 : cx] = int16_t(n);
    m.parent[cn] = m.parent[cn < TREE_SIZE ? cn + 1 : cn] = int16_t(x);
    const unsigned hn = t.place[n], hx = t.place[x];
    // Both on the same one of the table's two lowest levels, as most
    // exchanges within the table are: the same top bit (the places' xor
    // below their and), and not above those levels.
    if ((hn & hx) >= 1u << (K - 1) && (hn ^ hx) < (hn & hx)) {
      if (hn >= 1u << K) {
        fill_entries<K>(t, m, n, hn);
        fill_entries<K>(t, m, x, hx);
      } else {
        fill_above_last(t, m, n, uint16_t(cx), hn);
        fill_above_last(t, m, x, uint16_t(cn), hx);
      }
    } else if ((hn | hx) != 0) {
      refresh_exchanged(t, m, n, hn, x, hx);
    }
    // x's parent lies above the table's last level.
    due = hx != 0 ? huff_raise_places<K - 1>(t, m, hx >> 1) : raise_from(t, m, uint16_t(m.parent[x]));
    n = unsigned(due);
  } while (due >= 0);
}

void huff_decoder_rebuild_and_update(HuffDecoder& d, int leaf_marker) {
  huff_rebuild(d.model);
  fill_table(d.table, d.model);
  // The rebuild moved every leaf.
  const int due = raise_from(d.table, d.model, uint16_t(d.model.parent[leaf_marker]));
  if (due >= 0) huff_decoder_update_from(d, due);
}

}  // namespace qk
