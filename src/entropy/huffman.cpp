#include "entropy/huffman.h"

#include <cassert>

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
  m.parent[ROOT_NODE] = 0;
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

void huff_encode(HuffModel& m, BitWriter& w, int symbol) {
  const HuffCode c = huff_code(m, symbol);
  if (c.length <= 16) {
    put_bits(w, c.length, uint16_t(c.bits >> 16));
  } else {
    put_bits(w, 16, uint16_t(c.bits >> 16));
    put_bits(w, c.length - 16, uint16_t(c.bits));
  }
  huff_update(m, symbol);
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

// Points the children of the subtree now at position n back at n.
static void relink(HuffModel& m, int n) {
  const int c = m.child[n];
  m.parent[c] = int16_t(n);
  if (c < TREE_SIZE) m.parent[c + 1] = int16_t(n);
}

void huff_update(HuffModel& m, int symbol) {
  if (m.weight[ROOT_NODE] == WEIGHT_LIMIT) huff_rebuild(m);
  huff_update_from(m, m.parent[TREE_SIZE + symbol]);
}

void huff_update_from(HuffModel& m, int n) {
  do {
    const uint16_t w = ++m.weight[n];
    if (m.weight[n + 1] < w) {
      // Nodes n+1..x still carry w-1; exchange with the last of them.
      int x = n + 1;
      while (m.weight[x + 1] < w) ++x;
      m.weight[n] = m.weight[x];
      m.weight[x] = w;
      const int16_t cn = m.child[n];
      m.child[n] = m.child[x];
      m.child[x] = cn;
      relink(m, n);
      relink(m, x);
      n = x;
    }
    n = m.parent[n];
  } while (n != 0);
}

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
  for (int j = SYMBOL_COUNT, i = 0; j < TREE_SIZE; ++j, i += 2) {
    const uint16_t f = uint16_t(m.weight[i] + m.weight[i + 1]);
    int q = j - 1;
    while (m.weight[q] > f) --q;
    ++q;
    for (int k = j; k > q; --k) {
      m.weight[k] = m.weight[k - 1];
      m.child[k] = m.child[k - 1];
    }
    m.weight[q] = f;
    m.child[q] = int16_t(i);
  }
  for (int n = 0; n < TREE_SIZE; ++n) relink(m, n);
}

}  // namespace qk
