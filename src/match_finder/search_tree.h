// Longest-match search over the ring: one binary search tree per first byte.
//
// The key of ring position x is window[x..x+59]; the mirror bytes past the
// ring repeat positions 0..58 so that no key read wraps.  Byte 0 picks the
// tree (its root slot is node 4097 + byte), bytes 1..59 order the tree,
// compared as unsigned bytes.  The top node of a tree is always the right
// child of its root slot.
//
// Insertion also searches: the path from the root passes the nodes whose
// keys sort next below and next above the new key, so the longest match
// among the indexed positions is met on the way.  Ties in length go to the
// nearest visited node.  A full 60-byte match replaces the old node with the
// new one, so a tree holds each distinct key once, at its newest position.
//
// The caller keeps the keys stable: a position's bytes may change only while
// it is in no tree.
#pragma once

#include <cstdint>

#include "container/format.h"

namespace qk {

inline constexpr int NO_NODE = WINDOW_SIZE;      // 4096: no node
inline constexpr int ROOT_SLOT = WINDOW_SIZE + 1;  // 4097 + b heads the tree of byte b
inline constexpr int NODE_COUNT = ROOT_SLOT + 256;

struct SearchTrees {
  // link[x][0] is the left child of x, link[x][1] the right child: the
  // search picks one by its comparison result, from a single load.  Root
  // slots use only their right entry.
  uint16_t link[NODE_COUNT][2] = {};
  uint16_t parent[WINDOW_SIZE + 1] = {};  // NO_NODE: in no tree; [4096] is a sink
  int16_t match_len = 0;      // 0, or 3..60: result of the last insertion
  uint16_t match_offset = 0;  // distance back minus one, 0..4094; kept when no match
  uint32_t visits = 0;        // nodes compared by all insertions: a measure of work
  // After a full match of x with node q: x + 1 and q + 1, the likely full
  // match of the next insertion (NO_NODE: none foretold).
  uint16_t next_pos = NO_NODE, next_twin = NO_NODE;

  int left(int x) const { return link[x][0]; }
  int right(int x) const { return link[x][1]; }
};

// Empties all trees.
void tree_init(SearchTrees& t);

// Links pos (in no tree, its key in window) and leaves the longest match met
// in match_len and match_offset.
void tree_insert(SearchTrees& t, const uint8_t* window, int pos);

// Two insertions into two different trees, as tree_insert(pos_a) and then
// tree_insert(pos_b) would make them (without the shortcut a foretold full
// match takes), walked side by side so that the two chains of loads overlap.
// The results are packed as length << 12 | offset, or 0 for no match.
void tree_insert_pair(SearchTrees& t, const uint8_t* window, int pos_a, int pos_b,
                      uint32_t& result_a, uint32_t& result_b);

// Unlinks pos; a position in no tree is left alone.  In line, so the
// callers' own test for a node in no tree merges with this one and the
// deletion costs no call nor saved registers.
inline void tree_delete(SearchTrees& t, int pos) {
  const unsigned up = t.parent[pos];
  if (up == NO_NODE) return;
  const unsigned left = t.link[pos][0], right = t.link[pos][1];
  unsigned q;
  if (right == NO_NODE) {
    q = left;
  } else if (left == NO_NODE) {
    q = right;
  } else {
    q = left;
    if (t.link[q][1] != NO_NODE) {
      // The in-order predecessor: cut it out and hand it pos's left subtree.
      do q = t.link[q][1]; while (t.link[q][1] != NO_NODE);
      const unsigned qp = t.parent[q], below = t.link[q][0];
      t.link[qp][1] = uint16_t(below);
      t.parent[below] = uint16_t(qp);
      t.link[q][0] = uint16_t(left);
      t.parent[left] = uint16_t(q);
    }
    t.link[q][1] = uint16_t(right);
    t.parent[right] = uint16_t(q);
  }
  // A leaf hands NO_NODE up; its parent entry is the sink.
  t.parent[q] = uint16_t(up);
  t.link[up][t.link[up][1] == unsigned(pos)] = uint16_t(q);
  t.parent[pos] = NO_NODE;
}

}  // namespace qk
