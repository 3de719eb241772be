// Adaptive Huffman model for literals (symbols 0..255) and match lengths
// (symbols 256..313 for lengths 3..60).
//
// The tree has 627 nodes at fixed positions: 626 is the root and every other
// pair 2m, 2m+1 shares one parent, so a node's branch bit is the lowest bit
// of its number and no code table exists.  Weights never decrease with the
// node number (the sibling property); after every symbol its leaf and all its
// ancestors gain 1, and a node that would break the order is first exchanged
// with the last node of its run of equal weight.  When the root reaches
// WEIGHT_LIMIT, leaf weights are halved (rounded up) and the tree is rebuilt.
// Both sides take the same steps for the same symbols, so they stay in step.
//
// Codes are 1..21 bits long.  The program codes through a table of the top
// DECODE_BITS levels (DecodeTable): the compressor with huff_encode_placed,
// the expander with huff_decode_bits, both keeping the table in step.  The
// plain coder that walks the parent[] chain alone, which tests check these
// against, is in tests/support/plain_huffman.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qk {

inline constexpr int SYMBOL_COUNT = 314;
inline constexpr int TREE_SIZE = 2 * SYMBOL_COUNT - 1;  // 627
inline constexpr int ROOT_NODE = TREE_SIZE - 1;         // 626
inline constexpr unsigned WEIGHT_LIMIT = 0x8000;
inline constexpr int FIRST_LENGTH_SYMBOL = 256;  // symbol = length + 253

// Bits of the expander's table.  Exchanges on binaries are most frequent
// about nine levels down, and a node below the table costs no refresh.
// Since a node's place tells in one load whether it lies within the table,
// 7 bits measure fastest on text and binaries alike (6 and 8 a little
// slower, 9 clearly).
inline constexpr int DECODE_BITS = 7;

// The expander's stand-in for the node at depth d (2..DECODE_BITS) below a
// leaf within its table: a weight past the tree's whose partner is 0xFFFF,
// so that it is never due.
constexpr unsigned stand_in_node(int d) { return unsigned(TREE_SIZE + 1 + 2 * (d - 2)); }
// The node of the table's places 0 and 1, which a climb of a fixed count of
// levels passes once it is above the root's children: raised in vain and
// never due (its partner weighs 0xFFFF, and each climb that may reach it
// sets it to 0 first).
inline constexpr unsigned ABOVE_NODE = stand_in_node(DECODE_BITS + 1);

struct HuffModel {
  // weight[TREE_SIZE] is 0xFFFF, above every real weight: it ends the
  // partner scan below the root.  The stand-ins, ABOVE_NODE and their
  // partners follow.
  uint16_t weight[ABOVE_NODE + 2] = {};
  // Inner node: its first (even) child.  Leaf: TREE_SIZE + symbol.
  int16_t child[TREE_SIZE] = {};
  // 0..625: parent of each node; 626 (the root) holds 0, which ends the walk
  // up.  TREE_SIZE + s: the node that is the leaf of symbol s.
  int16_t parent[TREE_SIZE + SYMBOL_COUNT] = {};
  // The encoder's guess at each symbol's code length: its length when last
  // coded, right for 98-99 % of symbols.  Only its speed depends on it.
  uint8_t guessed_length[SYMBOL_COUNT] = {};
};

// The last node of the run that weighs as much as n, given that n+1 does.
// The weight to match is taken from the loaded lanes themselves, so that
// the scan waits for one load and no move into a vector register.
inline unsigned huff_last_of_run(const HuffModel& m, unsigned n) {
  unsigned x = n;
#if defined(__SSE2__)
  // The first load comes before the bound is tested: below the root it
  // stays within the weights past the end mark.
  static_assert(sizeof m.weight / sizeof m.weight[0] >= ROOT_NODE + 8);
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.weight + n + 1));
  const __m128i w = _mm_shuffle_epi32(_mm_shufflelo_epi16(first, 0), 0);
  __m128i v = first;
  while (x + 8 < unsigned(TREE_SIZE + 1)) {
    const unsigned equal = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, w)));
    if (equal != 0xFFFF) return x + unsigned(__builtin_ctz(~equal)) / 2;
    x += 8;
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.weight + x + 1));
  }
#endif
  while (m.weight[x + 1] == m.weight[n]) ++x;
  return x;
}

void huff_init(HuffModel& m);
// Halves the leaf weights (rounded up) and rebuilds the tree over them.
void huff_rebuild(HuffModel& m);

// Codes are at most 21 bits long; a path holds the nodes of one code.
inline constexpr int MAX_CODE_LENGTH = 21;

// A table of the top K levels of the tree.  entry[] maps the next K bits to
// the symbol whose code they begin with and its length; node[] holds the
// node at each place of those levels, so that the path of a code is read
// from its bits rather than from one dependent load per level.  It follows
// the tree: an exchange rewrites the places below the two moved subtrees,
// a rebuild all of them.
template <int K>
struct DecodeTable {
  static constexpr int BITS = K;
  struct Entry {
    // Code of at most K bits: TREE_SIZE + symbol.  Longer: the child entry
    // of the node reached after K bits.
    uint16_t value;
    uint16_t length;  // bits taken, at most K
  };
  Entry entry[1 << K] = {};
  // The node reached by the branch bits p after d bits (d = 1..K) is
  // node[(1 << d) | p], so a place's parent is at half its index.  node[1]
  // and node[0] hold ABOVE_NODE: climbs raise the root on their own.  Places
  // below a leaf hold the stand-ins of their levels, so that a climb from
  // the last level passes a leaf's as if its path went on.
  uint16_t node[2 << K] = {};
  // The place of each node in these levels, 0 for a node deeper down, so
  // that one load tells where a node is.
  uint16_t place[TREE_SIZE] = {};
};

struct HuffDecoder {
  HuffModel model;
  DecodeTable<DECODE_BITS> table;
};

void huff_decoder_init(HuffDecoder& d);
// huff_update_from for a node that is due (it weighs as much as its
// successor), keeping the table in step.
void huff_decoder_update_from(HuffDecoder& d, int due);
// A symbol decoded at the weight limit: rebuilds, then counts it.
void huff_decoder_rebuild_and_update(HuffDecoder& d, int leaf_marker);

// One level of a climb: raises the node at place h and returns true, or
// sets `due` to it and returns false when it is due.
template <int K>
inline bool huff_raise_place(const DecodeTable<K>& t, HuffModel& m, unsigned h, int& due) {
  // A full-width index, so that n + 1 folds into the address.
  const std::size_t n = t.node[h];
  const uint16_t w = m.weight[n];
  if (w == m.weight[n + 1]) {
    due = int(n);
    return false;
  }
  m.weight[n] = uint16_t(w + 1);
  return true;
}

// Raises the node at place h and every node above it up to the root, as
// an update would while no exchange is due: all of them, or those below the
// lowest node that is due, whose number is returned (-1 if none).  A node
// is due exactly when its successor weighs as much as it does; nothing
// raised below it changes either weight.  The nodes come from their places,
// without the dependent loads of the parent[] chain.  The climb always takes
// `Levels` steps, so that the loop unrolls and has no exit on the place's
// level, which is data: from a place on a higher level than `Levels`, the
// steps past the root's children raise ABOVE_NODE.  (An exit per level
// mispredicted often; masks instead cost 1.6 x the instructions and ran
// slower.)
template <int Levels, int K>
inline int huff_climb(const DecodeTable<K>& t, HuffModel& m, unsigned h) {
  int due;
#pragma GCC unroll 16
  for (int d = 0; d < Levels; ++d, h >>= 1) {
    if (!huff_raise_place(t, m, h, due)) return due;
  }
  ++m.weight[ROOT_NODE];
  return -1;
}

// huff_climb from a place on any of the top `Levels` levels.
template <int Levels, int K>
inline int huff_raise_places(const DecodeTable<K>& t, HuffModel& m, unsigned h) {
  m.weight[ABOVE_NODE] = 0;  // so that it stays below its partner
  return huff_climb<Levels>(t, m, h);
}

// huff_climb from a place on the table's last level, which never passes
// the root's children; the stand-ins below a shorter code's leaf are raised
// in vain, as if its path went on.
template <int K>
inline int huff_raise_levels(const DecodeTable<K>& t, HuffModel& m, unsigned h) {
  return huff_climb<K>(t, m, h);
}

// huff_decode from the next bits of the stream, left-aligned in `bits`, of
// which at least MAX_CODE_LENGTH must be valid.  `read(symbol, length)`
// runs once the code is read and before the model counts the symbol, so
// that the caller's next steps need not wait for the update (nor be thrown
// away with it when one of its branches is mispredicted).
template <class Read>
inline int huff_decode_bits(HuffDecoder& d, uint64_t bits, Read&& read) {
  constexpr int K = DECODE_BITS;
  HuffModel& m = d.model;
  const DecodeTable<K>& t = d.table;
  const unsigned top = unsigned(bits >> (64 - K));
  const auto entry = t.entry[top];
  unsigned c = entry.value;
  unsigned length = entry.length;
  // Nodes on the code's path below the table, at path[K..depth-1].
  int16_t path[MAX_CODE_LENGTH];
  int depth = K;
  if (c < unsigned(TREE_SIZE)) {
    // A longer code: walk on below the table, one load per level and no
    // call per bit.  Child entries are read as unsigned (they are 0..940),
    // so that nothing but the load and one add stand between two levels.
    const uint16_t* const child = reinterpret_cast<const uint16_t*>(m.child);
    do {
      const unsigned n = c + unsigned(bits >> (63 - depth) & 1);
      path[depth++] = int16_t(n);
      c = child[n];
    } while (c < unsigned(TREE_SIZE));
    length = unsigned(depth);
  }
  const int symbol = int(c) - TREE_SIZE;
  read(symbol, length);
  if (m.weight[ROOT_NODE] == WEIGHT_LIMIT) {
    huff_decoder_rebuild_and_update(d, int(c));
    return symbol;
  }
  // As huff_update_path below the table, then up its levels from their places.
  for (int i = depth - 1; i >= K; --i) {
    const int p = path[i];
    if (m.weight[p] == m.weight[p + 1]) {
      huff_decoder_update_from(d, p);
      return symbol;
    }
    ++m.weight[p];
  }
  const int due = huff_raise_levels(t, m, top | 1u << K);
  if (due >= 0) huff_decoder_update_from(d, due);
  return symbol;
}

// The same, adding the code's length to `used`.
inline int huff_decode_bits(HuffDecoder& d, uint64_t bits, unsigned& used) {
  return huff_decode_bits(d, bits, [&used](int, unsigned length) { used += length; });
}

// The current code of a symbol, root side first, left-aligned in 32 bits,
// and its length.  Exposed for tests and for coders that buffer bits.
struct HuffCode {
  uint32_t bits;
  int length;
};
HuffCode huff_code(const HuffModel& m, int symbol);

// A code right-aligned: its first bit, the root side, is the highest of
// `length` bits.
struct HuffBits {
  uint32_t value;
  unsigned length;
};

// One level of a walk up: n's branch bit goes above the code's bits so far,
// and the walk moves on to n's parent.
[[gnu::always_inline]] inline unsigned code_level(HuffBits& c, const uint16_t* parent, unsigned n) {
  c.value |= (n & 1) << c.length;
  ++c.length;
  return parent[n];
}

// huff_encode_rebuilding for a model with the table.
HuffBits huff_encode_rebuilding(HuffDecoder& d, int symbol);

// The top of a code from the table: the branch bits of place h (below its
// leading 1) go above the code's bits so far.  Returns h's depth.
[[gnu::always_inline]] inline unsigned code_from_place(HuffBits& c, unsigned h) {
  const unsigned depth = 31u - unsigned(__builtin_clz(h));
  c.value |= (h ^ 1u << depth) << c.length;
  c.length += depth;
  return depth;
}

// huff_encode_bits for a model that keeps the table (the compressor keeps
// one as the expander does): below the table's levels the walk is the same,
// then the code's first bits are the place's own and the nodes above come
// from places, loads that do not wait on each other, not from the chain.
// The upkeep is the expander's, its table's entries filled in vain.
inline HuffBits huff_encode_placed(HuffDecoder& d, int symbol) {
  constexpr unsigned K = DECODE_BITS;
  HuffModel& m = d.model;
  const DecodeTable<K>& t = d.table;
  if (m.weight[ROOT_NODE] == WEIGHT_LIMIT) return huff_encode_rebuilding(d, symbol);
  const uint16_t* const parent = reinterpret_cast<const uint16_t*>(m.parent);
  unsigned n = parent[TREE_SIZE + symbol];
  HuffBits c{0, 0};
  unsigned h;
  // Up to the table's last level by the guessed length, so that the exit
  // waits on a count, not on the loads up the chain.
  for (unsigned left = m.guessed_length[symbol]; left > K; --left) {
    const uint16_t w = m.weight[n];
    if (w == m.weight[n + 1]) goto code_only;
    m.weight[n] = uint16_t(w + 1);
    n = code_level(c, parent, n);
    if (n == ROOT_NODE) break;  // the guess was long
  }
  while ((h = t.place[n]) == 0) {  // the guess was short
    const uint16_t w = m.weight[n];
    if (w == m.weight[n + 1]) goto code_only;
    m.weight[n] = uint16_t(w + 1);
    n = code_level(c, parent, n);
  }
  {
    const bool leaf = c.length == 0;
    const unsigned depth = code_from_place(c, h);
    m.guessed_length[symbol] = uint8_t(c.length);
    // From the last level, or from a leaf above it through the stand-ins
    // below it, the climb unrolls; an inner node above it (a guess that was
    // long) climbs from its own place.
    const int due =
        depth == K || leaf ? huff_raise_levels(t, m, h << (K - depth)) : huff_raise_places<K>(t, m, h);
    if (due >= 0) huff_decoder_update_from(d, due);
    return c;
  }
code_only: {
    // n is due: the rest of the code, then the update from n.
    const unsigned due = n;
    while ((h = t.place[n]) == 0) {
      n = code_level(c, parent, n);
    }
    code_from_place(c, h);
    m.guessed_length[symbol] = uint8_t(c.length);
    huff_decoder_update_from(d, int(due));
    return c;
  }
}

}  // namespace qk
