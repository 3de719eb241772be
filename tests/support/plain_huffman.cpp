#include "support/plain_huffman.h"

#include <cassert>

namespace qk {

namespace {

// The walk up from n with its exchanges; `exchanged(n, x)` runs after
// positions n and x have swapped their subtrees.  `levels` guesses how many
// nodes lie from `start` up to the root, the root not counted; 0 guesses
// nothing.
template <class Exchanged>
void update_walk(HuffModel& m, int start, unsigned levels, Exchanged&& exchanged) {
  assert(start != ROOT_NODE);
  // Parent entries read as unsigned (they are 0..626), so that nothing but
  // the load stands between two levels.
  const uint16_t* const parent = reinterpret_cast<const uint16_t*>(m.parent);
  // One level below the root: the node's raise, and its exchange if due.
  // Returns the next node up.
  const auto step = [&](unsigned n) {
    const uint16_t w = m.weight[n];
    if (m.weight[n + 1] == w) {
      // Raised, n would pass n+1..x, which weigh as much as it: exchange
      // with the last of them, which takes the raise.  The values come from
      // registers, not from the entries just stored.
      const unsigned x = huff_last_of_run(m, n);
      m.weight[x] = uint16_t(w + 1);
      const int16_t cn = m.child[n], cx = m.child[x];
      m.child[n] = cx;
      m.child[x] = cn;
      // A leaf has one entry, written twice, as in relink.
      m.parent[cx] = m.parent[cx < TREE_SIZE ? cx + 1 : cx] = int16_t(n);
      m.parent[cn] = m.parent[cn < TREE_SIZE ? cn + 1 : cn] = int16_t(x);
      exchanged(int(n), int(x));
      n = x;
    } else {
      m.weight[n] = uint16_t(w + 1);
    }
    return unsigned(parent[n]);
  };
  // The loop ends by the count, which does not wait on the loads up the
  // chain (an exchange keeps the depth for 95-98 % of nodes); the root is
  // tested as well, for a guess that was long.
  unsigned n = unsigned(start);
  for (;;) {
    n = step(n);
    if (--levels == 0) break;
    if (n == ROOT_NODE) break;
  }
  while (n != ROOT_NODE) n = step(n);  // the guess was short
  ++m.weight[ROOT_NODE];  // never due: weight[TREE_SIZE] is above it
}

}  // namespace

void huff_update_from(HuffModel& m, int n) {
  update_walk(m, n, 0, [](int, int) {});
}

void huff_update_from(HuffModel& m, int n, unsigned levels) {
  update_walk(m, n, levels, [](int, int) {});
}

void huff_encode(HuffModel& m, BitWriter& w, int symbol) {
  const HuffBits c = huff_encode_bits(m, symbol);
  if (c.length <= 16) {
    put_bits(w, int(c.length), uint16_t(c.value << (16 - c.length)));
  } else {
    const unsigned rest = c.length - 16;
    put_bits(w, 16, uint16_t(c.value >> rest));
    put_bits(w, int(rest), uint16_t(c.value << (16 - rest)));
  }
}

void huff_encode(HuffModel& m, WideBitWriter& w, int symbol) {
  const HuffBits c = huff_encode_bits(m, symbol);
  put_bits(w, c.value, c.length);
}

HuffBits huff_encode_rebuilding(HuffModel& m, int symbol) {
  const HuffCode c = huff_code(m, symbol);
  huff_update(m, symbol);
  return {c.bits >> (32 - c.length), unsigned(c.length)};
}

int huff_decode(HuffModel& m, BitReader& r) {
  int16_t path[MAX_CODE_LENGTH];
  int depth = 0;
  int c = m.child[ROOT_NODE];
  do {
    const int n = c + get_bit(r);
    path[depth++] = int16_t(n);
    c = m.child[n];
  } while (c < TREE_SIZE);
  huff_update_path(m, path, depth);
  return c - TREE_SIZE;
}

void huff_update(HuffModel& m, int symbol) {
  if (m.weight[ROOT_NODE] == WEIGHT_LIMIT) huff_rebuild(m);
  huff_update_from(m, m.parent[TREE_SIZE + symbol]);
}

}  // namespace qk
