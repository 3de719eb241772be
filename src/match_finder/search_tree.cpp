#include "match_finder/search_tree.h"

#include <algorithm>

#include "match_finder/search_walks.h"

namespace qk {

namespace walks {

void full_match_apart(SearchTrees& t, unsigned p, int pos, unsigned tree) {
  full_match(t, p, pos);
  replaced_end(t, tree, p, pos);
}

void replace_apart(SearchTrees& t, unsigned p, int pos, unsigned tree) {
  replace_node(t, p, pos);
  replaced_end(t, tree, p, pos);
}

}  // namespace walks

void tree_init(SearchTrees& t) {
  // The deletion's predecessor walk reads on past the last node.
  t.link[NO_NODE][0] = t.link[NO_NODE][1] = NO_NODE;
  for (int i = ROOT_SLOT; i < NODE_COUNT; ++i) t.link[i][1] = NO_NODE;
  for (int i = 0; i < WINDOW_SIZE; ++i) t.parent[i] = NO_NODE;
  t.next_pos = t.next_twin = NO_NODE;
  for (int b = 0; b < 256; ++b) t.end[b][0] = t.end[b][1] = t.newest[b] = NO_NODE;
}

namespace {

// The ends of a tree whose top node is `top`, when a path to one of them
// has at least `depth` nodes.  A shallow tree costs at most `depth` steps
// per side.
bool find_deep_ends(const SearchTrees& t, unsigned top, int depth, unsigned found[2]) {
  bool deep = false;
  for (int side = 0; side < 2; ++side) {
    unsigned x = top;
    int n = 1;
    for (; n < depth && t.link[x][side] != NO_NODE; ++n) x = t.link[x][side];
    found[side] = x;
    deep |= n >= depth;
  }
  if (!deep) return false;
  for (int side = 0; side < 2; ++side) {
    for (unsigned x; (x = t.link[found[side]][side]) != NO_NODE;) found[side] = x;
  }
  return true;
}

}  // namespace

bool tree_start_keeping_ends(SearchTrees& t, unsigned b, int pos, int depth) {
  if (walks::keeps_ends(t, b) || t.end_wait[b] > 0) return false;
  // Unless pos hangs a few levels down one side, it is on no long path to
  // an end: a few loads spare the descent, whose cost a deep tree of
  // unsorted keys would pay every time.
  unsigned x = unsigned(pos), up = t.parent[x];
  if (up >= WINDOW_SIZE) return false;
  const unsigned side = t.link[up][1] == x;
  for (int level = 0; level < SearchTuning::START_LATE_LEVELS; ++level, x = up, up = t.parent[x]) {
    if (up >= WINDOW_SIZE || t.link[up][side] != x) return false;
  }
  const unsigned top = t.link[ROOT_SLOT + b][1];
  unsigned found[2];
  if (top == NO_NODE || !find_deep_ends(t, top, depth, found)) return false;
  t.end[b][0] = uint16_t(found[0]);
  t.end[b][1] = uint16_t(found[1]);
  t.newest[b] = NO_NODE;
  return true;
}

bool tree_keep_ends(SearchTrees& t, int depth) {
  bool any = false;
  for (int b = 0; b < 256; ++b) {
    const bool kept = walks::keeps_ends(t, unsigned(b));
    const uint32_t tries = t.end_tries[b], hits = t.end_hits[b];
    t.end_tries[b] = t.end_hits[b] = 0;
    t.end[b][0] = t.end[b][1] = NO_NODE;
    if (tries >= SearchTuning::END_TRIES_MIN) {
      if (hits < tries / SearchTuning::END_HIT_SHARE) {
        t.end_backoff[b] = uint8_t(std::min(2 * t.end_backoff[b] + 1, 255));
        t.end_wait[b] = t.end_backoff[b];
        continue;
      }
      t.end_backoff[b] = 0;
    }
    if (t.end_wait[b] > 0) {
      --t.end_wait[b];
      continue;
    }
    const unsigned top = t.link[ROOT_SLOT + b][1];
    if (top == NO_NODE) continue;
    unsigned found[2];
    if (!find_deep_ends(t, top, depth, found)) continue;
    t.end[b][0] = uint16_t(found[0]);
    t.end[b][1] = uint16_t(found[1]);
    // The newest node is known only from insertions while the ends are kept.
    if (!kept) t.newest[b] = NO_NODE;
    any = true;
  }
  return any;
}

QK_WALK_CLONES void tree_insert(SearchTrees& t, const uint8_t* window, int pos, bool ends) {
  if (ends) {
    walks::insert_one<true, true>(t, window, pos);
  } else {
    walks::insert_one<true, false>(t, window, pos);
  }
}

QK_WALK_CLONES void tree_insert_pair(SearchTrees& t, const uint8_t* window, int pos_a, int pos_b,
                                     uint32_t& result_a, uint32_t& result_b, bool ends) {
  if (ends) {
    walks::insert_pair<true, true>(t, window, pos_a, pos_b, result_a, result_b);
  } else {
    walks::insert_pair<true, false>(t, window, pos_a, pos_b, result_a, result_b);
  }
}

}  // namespace qk
