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
#include "match_finder/search_tuning.h"

namespace qk {

inline constexpr int NO_NODE = WINDOW_SIZE;      // 4096: no node
inline constexpr int ROOT_SLOT = WINDOW_SIZE + 1;  // 4097 + b heads the tree of byte b
inline constexpr int NODE_COUNT = ROOT_SLOT + 256;

struct SearchTrees {
  // link[x][0] is the left child of x, link[x][1] the right child: the
  // search picks one by its comparison result, from a single load.  Root
  // slots use only their right entry; link[NO_NODE] is NO_NODE both ways.
  uint16_t link[NODE_COUNT][2] = {};
  uint16_t parent[WINDOW_SIZE + 1] = {};  // NO_NODE: in no tree; [4096] is a sink
  int16_t match_len = 0;      // 0, or 3..60: result of the last insertion
  uint16_t match_offset = 0;  // distance back minus one, 0..4094; kept when no match
  uint32_t visits = 0;        // nodes compared by all insertions: a measure of work
  // After a full match of x with node q: x + 1 and q + 1, the likely full
  // match of the next insertion (NO_NODE: none foretold).
  uint16_t next_pos = NO_NODE, next_twin = NO_NODE;
  // Sorted or counting data keeps inserting past one end of a tree, down a
  // path as long as the tree; such a key can go beside the end node with no
  // walk (walks::insert_beside_end).  So trees chosen by tree_keep_ends
  // keep end[b][0] and end[b][1], the nodes of their smallest and largest
  // keys (reached by always going left or right), and insertions keep them.
  // Elsewhere both are NO_NODE, which costs an insertion one test.
  // Deletions do not keep them: an end that was deleted is stale, so an
  // entry counts only while it names a node of its tree, and an insertion
  // drops an entry that names it.  newest[b] is the node inserted last while
  // the tree kept its ends (NO_NODE when it starts keeping them).
  uint16_t end[256][2] = {};
  uint16_t newest[256] = {};
  // Insertions that tried to go beside an end, and those that did, since
  // the last tree_keep_ends; and for a tree that stopped keeping its ends,
  // the calls of tree_keep_ends it still waits, and how many it waited
  // last time.
  uint32_t end_tries[256] = {}, end_hits[256] = {};
  uint8_t end_wait[256] = {}, end_backoff[256] = {};

  int left(int x) const { return link[x][0]; }
  int right(int x) const { return link[x][1]; }
};

// Empties all trees.
void tree_init(SearchTrees& t);

// Chooses the trees that keep their ends until the next call, and finds
// them: trees with a path to an end of at least `depth` nodes, unless
// their insertions went beside an end too rarely since the last call (then
// they wait, twice as long each time it happens again).  Insertions must
// come in ring order while a tree keeps its ends.  Returns whether any tree
// keeps them.
bool tree_keep_ends(SearchTrees& t, int depth);

// Between those calls: tree b, into which pos went last or nearly so,
// starts keeping its ends now if it keeps none, does not wait, and has a
// path to an end of at least `depth` nodes.  A run of sorted keys that
// begins after the call above grows such a path within a few hundred
// positions, and pos lies on it.  Returns whether the tree started.
bool tree_start_keeping_ends(SearchTrees& t, unsigned b, int pos, int depth);

// Links pos (in no tree, its key in window) and leaves the longest match met
// in match_len and match_offset.  `ends` false says that no tree keeps its
// ends, which spares the upkeep.
void tree_insert(SearchTrees& t, const uint8_t* window, int pos, bool ends = true);

// Two insertions into two different trees, as tree_insert(pos_a) and then
// tree_insert(pos_b) would make them (without the shortcut a foretold full
// match takes), walked side by side so that the two chains of loads overlap.
// The results are packed as length << 12 | offset, or 0 for no match.
void tree_insert_pair(SearchTrees& t, const uint8_t* window, int pos_a, int pos_b,
                      uint32_t& result_a, uint32_t& result_b, bool ends = true);

// yes when c is not zero, else no: a select g++ keeps as cmov instead of
// turning it back into a branch.
[[gnu::always_inline]] inline unsigned select_nz(unsigned c, unsigned yes, unsigned no) {
#if defined(__x86_64__)
  asm("testl %[c], %[c]\n\tcmovnel %[yes], %[r]" : [r] "+r"(no) : [c] "r"(c), [yes] "r"(yes) : "cc");
  return no;
#else
  return c ? yes : no;
#endif
}

// q becomes x unless x is NO_NODE: a compare and a cmov, where g++ sets a
// flag, tests it and then moves.
[[gnu::always_inline]] inline void move_unless_none(uint64_t x, uint64_t& q) {
#if defined(__x86_64__)
  asm("cmpq %[none], %[x]\n\tcmovneq %[x], %[q]" : [q] "+r"(q) : [x] "r"(x), [none] "i"(NO_NODE) : "cc");
#else
  if (x != NO_NODE) q = x;
#endif
}

// The targets become dead when c is zero: one test for all the writes of
// one case, where g++ would test c again for each.
[[gnu::always_inline]] inline void dead_unless(unsigned c, uint64_t dead, uint64_t& a,
                                               uint64_t& b) {
#if defined(__x86_64__)
  asm("testl %[c], %[c]\n\tcmovzq %[dead], %[a]\n\tcmovzq %[dead], %[b]"
      : [a] "+r"(a), [b] "+r"(b)
      : [c] "r"(c), [dead] "r"(dead)
      : "cc");
#else
  if (!c) a = b = dead;
#endif
}

[[gnu::always_inline]] inline void dead_unless(unsigned c, uint64_t dead, uint64_t& a,
                                               uint64_t& b, uint64_t& e, uint64_t& d) {
#if defined(__x86_64__)
  asm("testl %[c], %[c]\n\tcmovzq %[dead], %[a]\n\tcmovzq %[dead], %[b]\n\t"
      "cmovzq %[dead], %[e]\n\tcmovzq %[dead], %[d]"
      : [a] "+r"(a), [b] "+r"(b), [e] "+r"(e), [d] "+r"(d)
      : [c] "r"(c), [dead] "r"(dead)
      : "cc");
#else
  if (!c) a = b = e = d = dead;
#endif
}

// Unlinks pos; a position in no tree is left alone.  In line, so the
// callers' own test for a node in no tree merges with this one and the
// deletion costs no call nor saved registers.
//
// Which case a deletion meets (a leaf, one child, two, and how deep the
// predecessor lies) is data no predictor learns, and a mispredicted branch
// costs about what the whole deletion does: so every case runs one path,
// its choices made by selects, and the writes a case does not make go to
// pos's own entries, which are dead from here (an insertion sets them).
inline void tree_delete(SearchTrees& t, int pos) {
  const unsigned up = t.parent[pos];
  if (up == NO_NODE) return;
  // Indexes as whole 64-bit registers, so that no address needs widening.
  const uint64_t dead = unsigned(pos);
  const uint64_t left = t.link[pos][0], right = t.link[pos][1];
  const unsigned both = (left != NO_NODE) & (right != NO_NODE);
  // With two children, the in-order predecessor q: down the right links
  // from the left child.  link[NO_NODE] holds NO_NODE, so a walk that has
  // arrived stays put, and the first three steps (nine in ten predecessors
  // lie no deeper) need no test.
  uint64_t q = select_nz(both, unsigned(left), NO_NODE);
  uint64_t x = t.link[q][1];
  const unsigned deep = x != NO_NODE;
  for (int i = 0; i < SearchTuning::PREDECESSOR_STEPS; ++i) {
    move_unless_none(x, q);
    x = t.link[x][1];
  }
  for (; __builtin_expect(x != NO_NODE, 0); x = t.link[x][1]) q = x;
  // A predecessor below the left child is cut out and takes pos's left
  // subtree.
  const uint64_t qp = t.parent[q], below = t.link[q][0];
  uint64_t to_qp = qp, to_below = below, to_q = q, to_left = left;
  dead_unless(deep, dead, to_qp, to_below, to_q, to_left);
  t.link[to_qp][1] = uint16_t(below);
  t.parent[to_below] = uint16_t(qp);
  t.link[to_q][0] = uint16_t(left);
  t.parent[to_left] = uint16_t(q);
  // The node that takes pos's place: q, or the one child (left ^ right ^
  // NO_NODE when the other is NO_NODE), or NO_NODE for a leaf, whose parent
  // entry is the sink.
  uint64_t to_q2 = q, to_right = right;
  dead_unless(both, dead, to_q2, to_right);
  t.link[to_q2][1] = uint16_t(right);
  t.parent[to_right] = uint16_t(q);
  const uint64_t take = select_nz(both, unsigned(q), unsigned(left ^ right ^ NO_NODE));
  t.parent[take] = uint16_t(up);
  t.link[up][t.link[up][1] == dead] = uint16_t(take);
  t.parent[pos] = NO_NODE;
}

}  // namespace qk
