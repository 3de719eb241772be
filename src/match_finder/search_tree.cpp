#include "match_finder/search_tree.h"

#include "match_finder/search_walks.h"

namespace qk {

namespace walks {

void full_match_apart(SearchTrees& t, unsigned p, int pos) { full_match(t, p, pos); }

void replace_apart(SearchTrees& t, unsigned p, int pos) { replace_node(t, p, pos); }

}  // namespace walks

void tree_init(SearchTrees& t) {
  // The deletion's predecessor walk reads on past the last node.
  t.link[NO_NODE][0] = t.link[NO_NODE][1] = NO_NODE;
  for (int i = ROOT_SLOT; i < NODE_COUNT; ++i) t.link[i][1] = NO_NODE;
  for (int i = 0; i < WINDOW_SIZE; ++i) t.parent[i] = NO_NODE;
  t.next_pos = t.next_twin = NO_NODE;
}

QK_WALK_CLONES void tree_insert(SearchTrees& t, const uint8_t* window, int pos) {
  walks::insert_one<true>(t, window, pos);
}

QK_WALK_CLONES void tree_insert_pair(SearchTrees& t, const uint8_t* window, int pos_a, int pos_b,
                                     uint32_t& result_a, uint32_t& result_b) {
  walks::insert_pair<true>(t, window, pos_a, pos_b, result_a, result_b);
}

}  // namespace qk
