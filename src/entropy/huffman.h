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
// Codes are 1..21 bits long: more than the bit writer's 16 bits per call, so
// long codes are written in two calls.
#pragma once

#include <cstdint>
#include <cstring>

#include "container/bit_stream.h"

namespace qk {

inline constexpr int SYMBOL_COUNT = 314;
inline constexpr int TREE_SIZE = 2 * SYMBOL_COUNT - 1;  // 627
inline constexpr int ROOT_NODE = TREE_SIZE - 1;         // 626
inline constexpr unsigned WEIGHT_LIMIT = 0x8000;
inline constexpr int FIRST_LENGTH_SYMBOL = 256;  // symbol = length + 253

struct HuffModel {
  // weight[TREE_SIZE] is 0xFFFF, above every real weight: it ends the
  // partner scan below the root.
  uint16_t weight[TREE_SIZE + 1] = {};
  // Inner node: its first (even) child.  Leaf: TREE_SIZE + symbol.
  int16_t child[TREE_SIZE] = {};
  // 0..625: parent of each node; 626 (the root) holds 0, which ends the walk
  // up.  TREE_SIZE + s: the node that is the leaf of symbol s.
  int16_t parent[TREE_SIZE + SYMBOL_COUNT] = {};
};

void huff_init(HuffModel& m);
void huff_encode(HuffModel& m, BitWriter& w, int symbol);
int huff_decode(HuffModel& m, BitReader& r);
void huff_update(HuffModel& m, int symbol);
void huff_rebuild(HuffModel& m);

// The rest of an update from node n, whose weight is not yet raised: the
// walk up the parent[] chain with its exchanges.
void huff_update_from(HuffModel& m, int n);

// Codes are at most 21 bits long; a path holds the nodes of one code.
inline constexpr int MAX_CODE_LENGTH = 21;

// huff_update for the symbol whose leaf ends `path`: the nodes that the
// decode walk visited, root's child first (the root itself is not listed).
// Below the first node that must be exchanged an update only raises weights,
// so the path stands in for the dependent loads of the parent[] chain.  An
// exchange is due at n exactly when n+1 weighs as much as n: nothing raised
// before it has changed either weight.
inline void huff_update_path(HuffModel& m, const int16_t* path, int depth) {
  if (m.weight[ROOT_NODE] == WEIGHT_LIMIT) {
    huff_update(m, m.child[path[depth - 1]] - TREE_SIZE);  // the rebuild moves every leaf
    return;
  }
  for (int i = depth - 1; i >= 0; --i) {
    const int n = path[i];
    if (m.weight[n] == m.weight[n + 1]) {
      huff_update_from(m, n);
      return;
    }
    ++m.weight[n];
  }
  ++m.weight[ROOT_NODE];
}

// A table that maps the next K bits to the symbol whose code they begin
// with, its length and the nodes on its path, so that neither finding a
// symbol nor its update waits for one dependent load per level.  It follows
// the tree: an exchange rewrites the entries below the two moved subtrees,
// a rebuild all of them.
template <int K>
struct DecodeTable {
  static constexpr int BITS = K;
  struct Entry {
    // Code of at most K bits: TREE_SIZE + symbol.  Longer: the child entry
    // of the node reached after K bits.
    uint16_t value;
    uint16_t length;  // bits taken, at most K
    int16_t node[K];  // the nodes visited, root's child first
  };
  Entry entry[1 << K] = {};
};

// The expander's model.  The upkeep of a table grows with its width and
// with the exchange rate, so a wide table is kept while exchanges are rare
// (text) and a narrow one, for the top levels, where they are frequent
// (binaries); every PERIOD symbols the exchange rate chooses again.
struct HuffDecoder {
  static constexpr uint32_t PERIOD = 4096;
  HuffModel model;
  bool wide = true;        // which table is in step with the tree and used
  uint32_t symbols = 0;    // decoded in the current period
  uint32_t exchanges = 0;  // made in the current period
  DecodeTable<9> wide_table;
  DecodeTable<6> narrow_table;
};

void huff_decoder_init(HuffDecoder& d);
// huff_update_from that keeps the table in use in step.
void huff_decoder_update_from(HuffDecoder& d, int n);
// The same from path[i], the first node on the decoded path that must be
// exchanged; `bits` begins with the code.
void huff_decoder_update_path(HuffDecoder& d, const int16_t* path, int i, uint64_t bits);
void huff_decoder_rebuild(HuffDecoder& d);
// Chooses the table for the next period.
void huff_decoder_review(HuffDecoder& d);

template <int K>
inline int huff_decode_with(HuffDecoder& d, const DecodeTable<K>& table, uint64_t bits, unsigned& used) {
  HuffModel& m = d.model;
  int16_t path[MAX_CODE_LENGTH];
  const int16_t* nodes = path;  // the nodes visited, root's child first
  // Symbol, length and path in one load.
  const auto& entry = table.entry[bits >> (64 - K)];
  unsigned c = entry.value;
  int depth = entry.length;
  if (c >= unsigned(TREE_SIZE))
    nodes = entry.node;
  else
    std::memcpy(path, entry.node, sizeof entry.node);  // a longer code: walk on
  // The rest of a longer code, one load per level and no call per bit.
  // Child entries are read as unsigned (they are 0..940), so that nothing
  // but the load and one add stand between two levels.
  const uint16_t* const child = reinterpret_cast<const uint16_t*>(m.child);
  while (c < unsigned(TREE_SIZE)) {
    const unsigned n = c + unsigned(bits >> (63 - depth) & 1);
    path[depth++] = int16_t(n);
    c = child[n];
  }
  used += unsigned(depth);
  const int symbol = int(c) - TREE_SIZE;
  if (m.weight[ROOT_NODE] == WEIGHT_LIMIT) {
    huff_decoder_rebuild(d);  // moves every leaf: start from the symbol's new one
    huff_decoder_update_from(d, m.parent[c]);
    return symbol;
  }
  // As huff_update_path.
  for (int i = depth - 1; i >= 0; --i) {
    const int p = nodes[i];
    if (m.weight[p] == m.weight[p + 1]) {
      huff_decoder_update_path(d, nodes, i, bits);
      return symbol;
    }
    ++m.weight[p];
  }
  ++m.weight[ROOT_NODE];
  return symbol;
}

// huff_decode from the next bits of the stream, left-aligned in `bits`, of
// which at least MAX_CODE_LENGTH must be valid.  Adds the code's length to
// `used`.
inline int huff_decode_bits(HuffDecoder& d, uint64_t bits, unsigned& used) {
  // Before the lookup: a review may rewrite a table.
  if (++d.symbols == HuffDecoder::PERIOD) huff_decoder_review(d);
  return d.wide ? huff_decode_with(d, d.wide_table, bits, used) : huff_decode_with(d, d.narrow_table, bits, used);
}

// The current code of a symbol, root side first, left-aligned in 32 bits,
// and its length.  Exposed for tests and for coders that buffer bits.
struct HuffCode {
  uint32_t bits;
  int length;
};
HuffCode huff_code(const HuffModel& m, int symbol);

}  // namespace qk
