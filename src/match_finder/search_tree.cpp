#include "match_finder/search_tree.h"

#include <cassert>

namespace qk {

void tree_init(SearchTrees& t) {
  for (int i = ROOT_SLOT; i < ROOT_SLOT + 256; ++i) t.tree_right[i] = NO_NODE;
  for (int i = 0; i < WINDOW_SIZE; ++i) t.tree_parent[i] = NO_NODE;
}

void tree_insert(SearchTrees& t, const uint8_t* window, int pos) {
  assert(pos >= 0 && pos < WINDOW_SIZE);
  const uint8_t* key = window + pos;
  int cmp = 1;
  int p = ROOT_SLOT + key[0];
  t.tree_left[pos] = t.tree_right[pos] = NO_NODE;
  t.match_len = 0;
  for (;;) {
    int16_t* link = cmp >= 0 ? &t.tree_right[p] : &t.tree_left[p];
    if (*link == NO_NODE) {
      *link = int16_t(pos);
      t.tree_parent[pos] = int16_t(p);
      return;
    }
    p = *link;
    const uint8_t* other = window + p;
    int i = 1;
    for (; i < MAX_MATCH; ++i) {
      cmp = int(key[i]) - int(other[i]);
      if (cmp != 0) break;
    }
    if (i > MATCH_THRESHOLD) {
      const uint16_t offset = uint16_t(((pos - p) & RING_MASK) - 1);
      if (i > t.match_len) {
        t.match_offset = offset;
        t.match_len = int16_t(i);
        if (i == MAX_MATCH) break;
      } else if (i == t.match_len && offset < t.match_offset) {
        t.match_offset = offset;
      }
    }
  }
  // Full match: pos takes p's place, p leaves the tree.
  t.tree_parent[pos] = t.tree_parent[p];
  t.tree_left[pos] = t.tree_left[p];
  t.tree_right[pos] = t.tree_right[p];
  t.tree_parent[t.tree_left[p]] = int16_t(pos);
  t.tree_parent[t.tree_right[p]] = int16_t(pos);
  const int up = t.tree_parent[p];
  if (t.tree_right[up] == p)
    t.tree_right[up] = int16_t(pos);
  else
    t.tree_left[up] = int16_t(pos);
  t.tree_parent[p] = NO_NODE;
}

void tree_delete(SearchTrees& t, int pos) {
  assert(pos >= 0 && pos < WINDOW_SIZE);
  if (t.tree_parent[pos] == NO_NODE) return;
  int q;
  if (t.tree_right[pos] == NO_NODE) {
    q = t.tree_left[pos];
  } else if (t.tree_left[pos] == NO_NODE) {
    q = t.tree_right[pos];
  } else {
    q = t.tree_left[pos];
    if (t.tree_right[q] != NO_NODE) {
      // The in-order predecessor: cut it out and hand it pos's left subtree.
      do q = t.tree_right[q]; while (t.tree_right[q] != NO_NODE);
      t.tree_right[t.tree_parent[q]] = t.tree_left[q];
      t.tree_parent[t.tree_left[q]] = t.tree_parent[q];
      t.tree_left[q] = t.tree_left[pos];
      t.tree_parent[t.tree_left[pos]] = int16_t(q);
    }
    t.tree_right[q] = t.tree_right[pos];
    t.tree_parent[t.tree_right[pos]] = int16_t(q);
  }
  t.tree_parent[q] = t.tree_parent[pos];
  const int up = t.tree_parent[pos];
  if (t.tree_right[up] == pos)
    t.tree_right[up] = int16_t(q);
  else
    t.tree_left[up] = int16_t(q);
  t.tree_parent[pos] = NO_NODE;
}

}  // namespace qk
