// The insertion walks of search_tree.h in line, for callers that build them
// into their own loop (one call per run of positions instead of one per
// insertion, and no registers saved around each).  Such a caller carries
// QK_WALK_CLONES itself, so that its loop, walks included, gets the copy
// for newer processors and is dispatched once.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "container/byte_order.h"
#include "match_finder/search_tree.h"

// The walks spend much of their time counting equal key bytes and loading
// keys big-endian; processors that have one instruction for each (lzcnt,
// movbe) get a copy built for them, chosen once at startup.  Builds that
// cannot dispatch at startup (ThreadSanitizer), or that test the portable
// copy, keep one.  So do clang builds (the fuzzers): clang 14 refuses the
// copies of a member function declared without them, and where the
// declaration has them its callers call the chooser itself, not its choice.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QK_NO_CPU_CLONES 1
#endif
#endif
#if defined(__x86_64__) && !defined(QK_NO_CPU_CLONES) && !defined(__SANITIZE_THREAD__) && \
    !defined(__clang__)
#define QK_WALK_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QK_WALK_CLONES
#endif

namespace qk::walks {

// Key bytes as a big-endian number: one unsigned comparison orders two runs
// of bytes, and the leading zeros of their XOR count the equal bytes.
using qk::load_be64;

// Compares key bytes 9..59 of two keys whose bytes 0..8 are equal.
// Returns the match length (9..60) and sets `right` when a sorts after b.
inline unsigned compare_tail(const uint8_t* a, const uint8_t* b, unsigned& right) {
  // The last word overlaps the one before it so that no read passes byte 59.
  static constexpr int kOffsets[] = {9, 17, 25, 33, 41, 49, MAX_MATCH - 8};
  for (int i : kOffsets) {
    const uint64_t x = load_be64(a + i), y = load_be64(b + i);
    if (x != y) {
      right = x > y;
      return unsigned(i) + unsigned(__builtin_clzll(x ^ y)) / 8;
    }
  }
  return MAX_MATCH;
}

// Whether the tree keeps its ends: one load and one compare.  The two 16-bit
// entries are read as one word in the machine's order, which is sound in
// either order: both halves are compared with the same value.
[[gnu::always_inline]] inline bool keeps_ends(const SearchTrees& t, unsigned tree) {
  uint32_t both;
  std::memcpy(&both, t.end[tree], sizeof both);
  return both != (NO_NODE | NO_NODE << 16);
}

// An end entry once pos has gone into its tree: one that named pos is
// stale (pos was in no tree) and is dropped.  Selects: which case holds is
// data.
[[gnu::always_inline]] inline unsigned drop_stale(unsigned end, int pos) {
  return select_nz(end == unsigned(pos), NO_NODE, end);
}

// The same, and an entry that named `was`, an end that pos now extends or
// replaces, names pos.
[[gnu::always_inline]] inline void move_end(uint16_t& end, unsigned was, int pos) {
  const unsigned e = drop_stale(end, pos);
  end = uint16_t(select_nz(e == was, unsigned(pos), e));
}

// pos went in below p, as its right child or not.  In a tree that keeps
// its ends, it is the newest node and extends the end that p held.
[[gnu::always_inline]] inline void linked_below(SearchTrees& t, unsigned tree, unsigned p, unsigned right, int pos) {
  if (keeps_ends(t, tree)) {
    t.newest[tree] = uint16_t(pos);
    move_end(t.end[tree][right], p, pos);
    t.end[tree][right ^ 1] = uint16_t(drop_stale(t.end[tree][right ^ 1], pos));
  }
}

// pos is the only node of its tree.
inline void linked_alone(SearchTrees& t, unsigned tree, int pos) {
  if (keeps_ends(t, tree)) t.end[tree][0] = t.end[tree][1] = t.newest[tree] = uint16_t(pos);
}

// Full match: pos takes p's place, p leaves the tree.
inline void replace_node(SearchTrees& t, unsigned p, int pos) {
  const unsigned up = t.parent[p];
  const unsigned left = t.link[p][0], right = t.link[p][1];
  t.parent[pos] = uint16_t(up);
  t.link[pos][0] = uint16_t(left);
  t.link[pos][1] = uint16_t(right);
  t.parent[left] = uint16_t(pos);
  t.parent[right] = uint16_t(pos);
  t.link[up][t.link[up][1] == p] = uint16_t(pos);
  t.parent[p] = NO_NODE;
}

// After pos took p's place in a tree that may keep its ends.
inline void replaced_end(SearchTrees& t, unsigned tree, unsigned p, int pos) {
  if (keeps_ends(t, tree)) {
    t.newest[tree] = uint16_t(pos);
    for (uint16_t& end : t.end[tree]) move_end(end, p, pos);
  }
}

inline void full_match(SearchTrees& t, unsigned p, int pos) {
  replace_node(t, p, pos);
  t.match_len = MAX_MATCH;
  t.match_offset = uint16_t(((unsigned(pos) - p) & RING_MASK) - 1);
  t.next_pos = uint16_t((pos + 1) & RING_MASK);
  t.next_twin = uint16_t((p + 1) & RING_MASK);
}

// Out of line so that the walks keep their state in registers.
[[gnu::noinline, gnu::cold]] void full_match_apart(SearchTrees& t, unsigned p, int pos, unsigned tree);
[[gnu::noinline, gnu::cold]] void replace_apart(SearchTrees& t, unsigned p, int pos, unsigned tree);

// (length - 1) << 12 for two keys whose bytes 1..8, k and o, differ: the
// leading zero bits of k ^ o rounded down to whole bytes, times 512, in one
// shift and one mask.
[[gnu::always_inline]] inline unsigned first_word_match(uint64_t k, uint64_t o) {
  return unsigned(__builtin_clzll(k ^ o)) << 9 & 0x7000;
}

// tree_insert; a sole share, which counts no costs, passes Counted false and
// t.visits is left as it was.
template <bool Counted, bool Ends = true>
[[gnu::always_inline]] inline void insert_one(SearchTrees& t, const uint8_t* window, int pos) {
  assert(pos >= 0 && pos < WINDOW_SIZE);
  const uint8_t* key = window + pos;
  // A full match foretells the next one: when pos - 1 matched node q in all
  // 60 bytes, pos often matches q + 1 in all of them (runs, long repeats).
  // Keys are unique in a tree, so the walk would end at that node, and
  // nothing on the way can beat 60 bytes: take it without the walk.
  const unsigned twin = t.next_twin;
  const bool foretold = unsigned(pos) == t.next_pos;
  t.next_pos = NO_NODE;
  if (foretold && t.parent[twin] != NO_NODE && twin != unsigned(pos) &&
      std::memcmp(key, window + twin, MAX_MATCH) == 0) {
    full_match(t, twin, pos);
    if constexpr (Ends) replaced_end(t, key[0], twin, pos);
    return;
  }
  const uint64_t k = load_be64(key + 1);
  t.link[pos][0] = t.link[pos][1] = NO_NODE;
  t.match_len = 0;
  const unsigned root = ROOT_SLOT + key[0];
  unsigned p = t.link[root][1];
  if (p == NO_NODE) {
    t.link[root][1] = uint16_t(pos);
    t.parent[pos] = uint16_t(root);
    if constexpr (Ends) linked_alone(t, key[0], pos);
    return;
  }
  // The best match so far as one number, (length - 1) above (4096 -
  // distance), so that a plain maximum prefers the longer match and then the
  // nearer one.
  uint32_t best = 0;
  uint32_t visits = 1;
  uint64_t o = load_be64(window + p + 1);
  for (;; ++visits) {
    // Both children's words are loaded before the comparison picks one, so
    // the walk does not wait for a load after each decision.  An absent
    // child reads harmless bytes past the ring.
    unsigned left = t.link[p][0], right_child = t.link[p][1];
    // Whole registers from here: g++ would otherwise compare 16-bit halves
    // and widen the next node again, a cycle on the chain from node to node.
    asm("" : "+r"(left), "+r"(right_child));
    const uint64_t o_left = load_be64(window + left + 1);
    const uint64_t o_right = load_be64(window + right_child + 1);
    // (p - pos) mod 4096 is 4096 - distance: larger for nearer nodes.
    const unsigned near = unsigned(int(p) - pos) & RING_MASK;
    unsigned right;
    if (__builtin_expect(k != o, 1)) {
      right = k > o;
      best = std::max(best, first_word_match(k, o) | near);
    } else {
      const unsigned len = compare_tail(key, window + p, right);
      best = std::max(best, (len - 1) << 12 | near);
      if (len == MAX_MATCH) {
        if constexpr (Counted) t.visits += visits;
        full_match_apart(t, p, pos, key[0]);
        return;
      }
    }
    // A branch, not a select by mask: when it is predicted the walk runs
    // ahead of the comparison, which measured faster than waiting for it.
    const unsigned next = right ? right_child : left;
    if (next == NO_NODE) {
      t.link[p][right] = uint16_t(pos);
      t.parent[pos] = uint16_t(p);
      break;
    }
    o = right ? o_right : o_left;
    p = next;
  }
  if constexpr (Counted) t.visits += visits;
  // Here, after the walk, so that the walk's loop keeps its registers.
  if constexpr (Ends) linked_below(t, key[0], p, t.link[p][1] == pos, pos);
  const unsigned len = (best >> 12) + 1;
  if (len > MATCH_THRESHOLD) {
    t.match_len = int16_t(len);
    t.match_offset = uint16_t(WINDOW_SIZE - 1 - (best & RING_MASK));
  }
}

// The common length (1..59) of key k, whose bytes 1..8 are kk, with the
// key of node x, and whether k sorts after it; 60 for an equal key.
[[gnu::always_inline]] inline unsigned common_length(const uint8_t* window, const uint8_t* key, uint64_t kk,
                                                     unsigned x, unsigned& right) {
  const uint64_t o = load_be64(window + x + 1);
  if (kk != o) {
    right = kk > o;
    return unsigned(__builtin_clzll(kk ^ o)) / 8 + 1;
  }
  return compare_tail(key, window + x, right);
}

// The end node of a tree that keeps its ends, on the left (side 0) or the
// right.  An entry counts while it names a node of its tree; a stale one,
// or one dropped, is found again down that side's spine, so that a tree
// whose end left the ring (a node of another phase of sorted data, past
// the others) does not walk for the rest of the run.  Each stale entry
// costs one such descent, counted in `steps`.  NO_NODE for an empty tree.
[[gnu::always_inline]] inline unsigned current_end(SearchTrees& t, const uint8_t* window, unsigned tree,
                                                   unsigned side, uint32_t& steps) {
  const unsigned e = t.end[tree][side];
  if (__builtin_expect(e != NO_NODE && t.parent[e] != NO_NODE && window[e] == tree, 1)) return e;
  unsigned x = t.link[ROOT_SLOT + tree][1];
  if (x == NO_NODE) return NO_NODE;
  for (unsigned next; (next = t.link[x][side]) != NO_NODE; ++steps) x = next;
  t.end[tree][side] = uint16_t(x);
  return x;
}

// tree_insert into a tree that keeps its ends, for a key that sorts past
// one of its end nodes: pos goes in as that node's child, with no walk
// down.  The walk would go down that end's spine, whose keys all lie on
// one side of pos's: the end node matches longest, and the nodes that
// match as long are the ones just above it, among which the nearest wins,
// as in the walk.  Positions go in in ring order, so the newest node is the
// nearest: the climb ends there, and is not needed when the end node is the
// newest (as in counting data).  Returns false, having changed nothing but
// stale end entries, for any other key, and when more than a few nodes
// above match as long.  The result is packed as in tree_insert_pair; with
// Counted true it also goes to t.match_len and t.match_offset, and the
// nodes compared count as visits.
template <bool Counted>
[[gnu::always_inline]] inline bool insert_beside_end(SearchTrees& t, const uint8_t* window, int pos,
                                                     uint32_t& result) {
  const uint8_t* key = window + pos;
  const unsigned tree = key[0];
  ++t.end_tries[tree];
  const uint64_t k = load_be64(key + 1);
  uint32_t visits = 1;
  const auto miss = [&] {
    if constexpr (Counted) t.visits += visits;
    return false;
  };
  unsigned side = 1, len = 0, dir = 0;
  unsigned e = current_end(t, window, tree, 1, visits);
  if (e == NO_NODE) return false;  // an empty tree
  len = common_length(window, key, k, e, dir);
  if (dir != 1) {
    side = 0;
    e = current_end(t, window, tree, 0, visits);
    len = common_length(window, key, k, e, dir);
    if (dir != 0) return miss();
  }
  // Equal keys go to the walk, which replaces the node.
  if (len == MAX_MATCH) return miss();
  unsigned near = unsigned(int(e) - pos) & RING_MASK;
  const unsigned newest = t.newest[tree];
  if (len > MATCH_THRESHOLD && e != newest) {
    unsigned climbed = 1;
    for (unsigned x = t.parent[e]; x < WINDOW_SIZE; x = t.parent[x], ++visits, ++climbed) {
      unsigned unused;
      if (common_length(window, key, k, x, unused) != len) break;
      near = std::max(near, unsigned(int(x) - pos) & RING_MASK);
      if (x == newest) break;
      if (climbed == SearchTuning::END_CLIMB_MAX) return miss();
    }
  }
  t.link[pos][0] = t.link[pos][1] = NO_NODE;
  t.link[e][side] = uint16_t(pos);
  t.parent[pos] = uint16_t(e);
  linked_below(t, tree, e, side, pos);
  t.next_pos = NO_NODE;
  ++t.end_hits[tree];
  const unsigned offset = WINDOW_SIZE - 1 - near;
  result = select_nz(len > MATCH_THRESHOLD, len << 12 | offset, 0);
  if constexpr (Counted) {
    t.visits += visits;
    t.match_len = 0;
    if (len > MATCH_THRESHOLD) {
      t.match_len = int16_t(len);
      t.match_offset = uint16_t(offset);
    }
  }
  return true;
}

// One insertion's state while it walks down: the node compared next, its
// key bytes 1..8, and the best match so far as ((length - 1) << 12 |
// (4096 - distance)), so that a plain maximum prefers the longer match and
// then the nearer one.
struct Walk {
  unsigned p;
  uint64_t o;
  uint32_t best;
};

// next and o become right_child and o_right when k sorts after o, without a
// branch: g++ turns the plain select into one, and a mispredicted way would
// cost both walks their overlap.
[[gnu::always_inline]] inline void pick_right(uint64_t k, uint64_t o, unsigned right_child,
                                              uint64_t o_right, unsigned& next, uint64_t& o_next) {
#if defined(__x86_64__)
  asm("cmpq %[o], %[k]\n\tcmoval %[rc], %[next]\n\tcmovaq %[orr], %[on]"
      : [next] "+r"(next), [on] "+r"(o_next)
      : [k] "r"(k), [o] "r"(o), [rc] "r"(right_child), [orr] "r"(o_right)
      : "cc");
#else
  if (k > o) {
    next = right_child;
    o_next = o_right;
  }
#endif
}

// Compares the key of pos (bytes 1..8 in k) with node w.p and goes one level
// down; false when the walk has ended (linked as a leaf, or a full match that
// took the node's place).  Both children's words are loaded before the
// comparison picks one, so two walks side by side do not wait on a load.
[[gnu::always_inline]] inline bool walk_step(SearchTrees& t, const uint8_t* window, int pos,
                                             uint64_t k, Walk& w) {
  const unsigned p = w.p;
  const unsigned left = t.link[p][0], right_child = t.link[p][1];
  const uint64_t o_left = load_be64(window + left + 1);
  const uint64_t o_right = load_be64(window + right_child + 1);
  const unsigned near = unsigned(int(p) - pos) & RING_MASK;
  if (__builtin_expect(k != w.o, 1)) {
    w.best = std::max(w.best, first_word_match(k, w.o) | near);
    unsigned next = left;
    uint64_t o_next = o_left;
    pick_right(k, w.o, right_child, o_right, next, o_next);
    if (next == NO_NODE) {
      t.link[p][k > w.o] = uint16_t(pos);
      t.parent[pos] = uint16_t(p);
      return false;
    }
    w.o = o_next;
    w.p = next;
    return true;
  }
  unsigned right;
  const unsigned len = compare_tail(window + pos, window + p, right);
  w.best = std::max(w.best, (len - 1) << 12 | near);
  if (len == MAX_MATCH) {
    replace_apart(t, p, pos, window[pos]);
    return false;
  }
  const unsigned next = select_nz(right, right_child, left);
  if (next == NO_NODE) {
    t.link[p][right] = uint16_t(pos);
    t.parent[pos] = uint16_t(p);
    return false;
  }
  w.o = load_be64(window + next + 1);
  w.p = next;
  return true;
}

// Without a branch: whether a walk found a match is data no predictor learns.
inline uint32_t walk_result(const Walk& w) {
  const unsigned len = (w.best >> 12) + 1;
  return select_nz(len > MATCH_THRESHOLD, len << 12 | (WINDOW_SIZE - 1 - (w.best & RING_MASK)), 0);
}

// Begins the walk of pos, in no tree, down from `top`, the top node of its
// tree: lane.w compares with it first, and lane.key holds pos's key bytes
// 1..8.  Every walk side by side starts here.
template <class Lane>
[[gnu::always_inline]] inline void start_walk(SearchTrees& t, const uint8_t* window, int pos,
                                              unsigned top, Lane& lane) {
  t.link[pos][0] = t.link[pos][1] = NO_NODE;
  lane.pos = pos;
  lane.key = load_be64(window + pos + 1);
  lane.w = Walk{top, load_be64(window + top + 1), 0};
}

// The same for pos into tree `tree`, which may be empty: then pos becomes
// its top node at once and this returns false.
template <bool Ends, class Lane>
[[gnu::always_inline]] inline bool begin_walk(SearchTrees& t, const uint8_t* window, int pos,
                                              unsigned tree, Lane& lane) {
  const unsigned root = ROOT_SLOT + tree, top = t.link[root][1];
  if (top == NO_NODE) {
    t.link[pos][0] = t.link[pos][1] = NO_NODE;
    t.link[root][1] = uint16_t(pos);
    t.parent[pos] = uint16_t(root);
    if constexpr (Ends) linked_alone(t, tree, pos);
    return false;
  }
  start_walk(t, window, pos, top, lane);
  return true;
}

// Runs the walk in `lane` to its end; on_round(1) after each step that
// goes on.
template <class Lane, class OnRound>
[[gnu::always_inline]] inline void walk_alone(SearchTrees& t, const uint8_t* window, Lane& lane,
                                              OnRound&& on_round) {
  while (walk_step(t, window, lane.pos, lane.key, lane.w)) on_round(1u);
}

// Two walks side by side, a step of each per round (on_round(2) before
// each round), so that their chains of loads overlap.  When the walk in one
// lane ends, next(lane, other) takes its result and either starts another
// position in that lane beside `other` (true: the pair goes on) or not
// (false: the other walk goes on alone, and last(other) takes its result).
// The ends leave the loop by jumps, so no flag is tested each round.  Every
// pair and chain of walks runs here; a lane is any struct with members w,
// pos and key, kept in registers once this is in line.
template <class Lane, class Next, class Last, class OnRound>
[[gnu::always_inline]] inline void walk_pair(SearchTrees& t, const uint8_t* window, Lane& a,
                                             Lane& b, Next&& next, Last&& last, OnRound&& on_round) {
  for (;;) {
    on_round(2u);
    if (!walk_step(t, window, a.pos, a.key, a.w) && !next(a, b)) {
      walk_alone(t, window, b, on_round);
      last(b);
      return;
    }
    if (!walk_step(t, window, b.pos, b.key, b.w) && !next(b, a)) {
      walk_alone(t, window, a, on_round);
      last(a);
      return;
    }
  }
}

// After the insertion of pos whose packed result is `result`: a full match
// foretells the next insertion, as in tree_insert.
inline void foretell(SearchTrees& t, int pos, uint32_t result) {
  t.next_pos = NO_NODE;
  if (result >> 12 == MAX_MATCH) {
    t.next_pos = uint16_t((pos + 1) & RING_MASK);
    t.next_twin = uint16_t((pos - (result & RING_MASK)) & RING_MASK);
  }
}

// tree_insert_pair; with Counted false (a sole share, which takes the
// results as they are returned) t.visits, t.match_len and t.match_offset
// are left as they were.
template <bool Counted, bool Ends = true>
[[gnu::always_inline]] inline void insert_pair(SearchTrees& t, const uint8_t* window, int pos_a,
                                               int pos_b, uint32_t& result_a, uint32_t& result_b) {
  assert(window[pos_a] != window[pos_b]);
  const unsigned root_a = ROOT_SLOT + window[pos_a], root_b = ROOT_SLOT + window[pos_b];
  struct Lane {
    Walk w;
    int pos;
    uint64_t key;
  } a{{t.link[root_a][1], 0, 0}, pos_a, load_be64(window + pos_a + 1)},
      b{{t.link[root_b][1], 0, 0}, pos_b, load_be64(window + pos_b + 1)};
  t.link[pos_a][0] = t.link[pos_a][1] = NO_NODE;
  t.link[pos_b][0] = t.link[pos_b][1] = NO_NODE;
  // An empty tree takes its position as its top node; the walk there stays
  // at NO_NODE and finds nothing.
  const bool walk_a = a.w.p != NO_NODE, walk_b = b.w.p != NO_NODE;
  if (!walk_a) {
    t.link[root_a][1] = uint16_t(pos_a);
    t.parent[pos_a] = uint16_t(root_a);
    if constexpr (Ends) linked_alone(t, window[pos_a], pos_a);
  }
  if (!walk_b) {
    t.link[root_b][1] = uint16_t(pos_b);
    t.parent[pos_b] = uint16_t(root_b);
    if constexpr (Ends) linked_alone(t, window[pos_b], pos_b);
  }
  // Loaded before the tests: an absent node reads harmless bytes past the ring.
  a.w.o = load_be64(window + a.w.p + 1);
  b.w.o = load_be64(window + b.w.p + 1);
  // Every walk compares at least one node; an empty tree counts as one too.
  uint32_t visits = walk_a && walk_b ? 0 : 2;
  const auto count = [&](unsigned n) __attribute__((always_inline)) { visits += n; };
  // The walk left alone keeps the branch-free step: at this cost per step it
  // measured faster than a branch on the way, which text mispredicts.
  if (!walk_a) {
    if (walk_b) walk_alone(t, window, b, count);
  } else if (!walk_b) {
    walk_alone(t, window, a, count);
  } else {
    const auto done = [](Lane&, Lane&) __attribute__((always_inline)) { return false; };
    walk_pair(t, window, a, b, done, [](Lane&) __attribute__((always_inline)) {}, count);
  }
  if constexpr (Counted) t.visits += visits;
  result_a = walk_result(a.w);
  result_b = walk_result(b.w);
  // Each walk that ended below a node (not in an empty tree, nor in the
  // place of a full match, which keep the ends themselves).
  if constexpr (Ends) {
    if (walk_a && result_a >> 12 != MAX_MATCH)
      linked_below(t, window[pos_a], a.w.p, t.link[a.w.p][1] == pos_a, pos_a);
    if (walk_b && result_b >> 12 != MAX_MATCH)
      linked_below(t, window[pos_b], b.w.p, t.link[b.w.p][1] == pos_b, pos_b);
  }
  if constexpr (Counted) {
    // As after the two in turn: each match found sets the offset.
    // Selects: whether a walk found a match is data no predictor learns.
    t.match_len = int16_t(result_b >> 12);
    unsigned offset = t.match_offset;
    offset = select_nz(result_a, result_a & RING_MASK, offset);
    t.match_offset = uint16_t(select_nz(result_b, result_b & RING_MASK, offset));
  }
  foretell(t, pos_b, result_b);
}

}  // namespace qk::walks
