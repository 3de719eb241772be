// The plain adaptive Huffman coder: the model's own walk up the parent[]
// chain for every code and every update, one call per code into the plain
// bit writer, one bit per step when decoding.  The program codes through
// the table of places instead (huff_encode_placed, huff_decode_bits in
// entropy/huffman.h); tests hand-build streams with these and check the
// program's coders against them, step by step.
#pragma once

#include <cstdint>

#include "container/bit_stream.h"
#include "entropy/huffman.h"
#include "support/plain_bit_stream.h"

namespace qk {

void huff_encode(HuffModel& m, BitWriter& w, int symbol);
void huff_encode(HuffModel& m, WideBitWriter& w, int symbol);
int huff_decode(HuffModel& m, BitReader& r);
void huff_update(HuffModel& m, int symbol);

// The rest of an update from node n, whose weight is not yet raised: the
// walk up the parent[] chain with its exchanges.
void huff_update_from(HuffModel& m, int n);
// The same, guessing that `levels` nodes lie from n up to the root, the
// root not counted: the walk's exit then waits on a count, not on the loads
// up the chain.  Any guess gives the same tree.
void huff_update_from(HuffModel& m, int n, unsigned levels);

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

// The step of huff_encode_bits that rebuilds first.
HuffBits huff_encode_rebuilding(HuffModel& m, int symbol);

// The rest of huff_encode_bits from node n, which is due: the remaining
// code, `left` levels by the guess, then the update from n.
inline HuffBits huff_encode_from_due(HuffModel& m, int symbol, HuffBits c, unsigned n, unsigned left) {
  const uint16_t* const parent = reinterpret_cast<const uint16_t*>(m.parent);
  const unsigned due = n, below = c.length;
  for (;;) {
    n = code_level(c, parent, n);
    if (--left == 0) break;
    if (n == ROOT_NODE) break;
  }
  while (n != ROOT_NODE) {  // the guess was short
    n = code_level(c, parent, n);
  }
  m.guessed_length[symbol] = uint8_t(c.length);
  // The levels from n up, which its exchanges mostly keep.
  huff_update_from(m, int(due), c.length - below);
  return c;
}

// The symbol's current code, after which the model has counted the symbol:
// huff_encode without the writer.  One walk up the parent[] chain gives the
// whole code and raises the weights on its way up to the first node that
// must be exchanged (the test of huff_update_path); only from there does the
// update walk the chain again.  The rest of the code comes from a second,
// plainer loop that goes on from that node, not from a call.  (The raise
// masked past that node in one loop ran 0-5 % slower, and masks in place of
// the test too, without a branch, 7-23 %: a longer chain per level.)
// The walk ends by the guessed length: that exit waits on a count, not on
// the loads up the chain, so the branch it mostly misses is found out early;
// the test for the root stays, in case the guess was long.
inline HuffBits huff_encode_bits(HuffModel& m, int symbol) {
  if (m.weight[ROOT_NODE] == WEIGHT_LIMIT) return huff_encode_rebuilding(m, symbol);
  const uint16_t* const parent = reinterpret_cast<const uint16_t*>(m.parent);
  unsigned n = parent[TREE_SIZE + symbol];
  unsigned left = m.guessed_length[symbol];
  HuffBits c{0, 0};
  for (;;) {
    const uint16_t w = m.weight[n];
    if (w == m.weight[n + 1]) return huff_encode_from_due(m, symbol, c, n, left);
    m.weight[n] = uint16_t(w + 1);
    n = code_level(c, parent, n);
    if (--left == 0) break;
    if (n == ROOT_NODE) break;
  }
  while (n != ROOT_NODE) {  // the guess was short
    const uint16_t w = m.weight[n];
    // No guess left (0 counts down past any length): the root ends the walk.
    if (w == m.weight[n + 1]) return huff_encode_from_due(m, symbol, c, n, 0);
    m.weight[n] = uint16_t(w + 1);
    n = code_level(c, parent, n);
  }
  ++m.weight[ROOT_NODE];
  m.guessed_length[symbol] = uint8_t(c.length);
  return c;
}

}  // namespace qk
