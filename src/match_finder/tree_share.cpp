#include "match_finder/tree_share.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "match_finder/search_walks.h"

namespace qk {

TreeShare::TreeShare(const uint8_t* owner, uint8_t id, bool sole)
    : owner_(owner), id_(id), sole_(sole) {
  tree_init(trees_);
}

void TreeShare::insert(int pos, uint32_t* out) {
  const uint32_t before = trees_.visits;
  // Only a tree's own ends need upkeep when it takes a node.
  const bool keeps = ends_kept_ && walks::keeps_ends(trees_, window_[pos]);
  if (!keeps || !walks::insert_beside_end<true>(trees_, window_, pos, *out)) {
    tree_insert(trees_, window_, pos, keeps);
    *out = pack_match(trees_.match_len, trees_.match_len ? trees_.match_offset : 0);
  }
  // One for the insertion itself, which costs about a visit beyond its walk.
  cost_[window_[pos]] += trees_.visits - before + 1;
}

QK_WALK_CLONES void TreeShare::insert_keeping_ends(int pos, uint32_t* out) {
  if (walks::insert_beside_end<false>(trees_, window_, pos, *out)) return;
  walks::insert_one<false>(trees_, window_, pos);
  *out = pack_match(trees_.match_len, trees_.match_len ? trees_.match_offset : 0);
}

void TreeShare::start(InputView in, uint64_t n, uint32_t* out) {
  std::memset(window_, ' ', FIRST_POS);
  const uint64_t ahead = n < MAX_MATCH ? n : MAX_MATCH;
  for (uint64_t k = 0; k < ahead; ++k) window_[FIRST_POS + k] = in[k];
  // The spaces before the first byte, nearest last, so that equal keys keep
  // the nearest position; they all belong to the tree of the space.
  if (owns(' ')) {
    uint32_t unused;
    for (int i = 1; i <= MAX_MATCH; ++i) insert(FIRST_POS - i, &unused);
  }
  if (owns(window_[FIRST_POS])) insert(FIRST_POS, out);
}

void TreeShare::store(InputView in, uint64_t j, unsigned fill, uint64_t stored_end) {
  if (j + MAX_MATCH - 1 < stored_end) {
    const uint8_t b = in[j + MAX_MATCH - 1];
    window_[fill] = b;
    if (fill < MAX_MATCH - 1) window_[WINDOW_SIZE + fill] = b;
  }
}

// A short run of stores that needs no mirror byte is one 16-byte write,
// the bytes past the run written back as they were: they begin keys still
// in the trees.  Input is read only where run() may read it.
[[gnu::always_inline]] inline void TreeShare::store_range(InputView in, uint64_t first, uint64_t last,
                                                          uint64_t stored_end,
                                                          [[maybe_unused]] uint64_t to) {
#if defined(__SSE2__)
  const unsigned fill = unsigned(FIRST_POS + first + MAX_MATCH - 1) & RING_MASK;
  const uint64_t count = last + 1 - first;
  const uint64_t src = (first + MAX_MATCH - 1) & in.mask;
  if (count <= 16 && fill >= MAX_MATCH - 1 && fill + 16 <= WINDOW_SIZE && src + 16 <= in.mask + 1 &&
      first + 16 <= to && first + MAX_MATCH - 1 + 16 <= stored_end) {
    const __m128i fresh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data + src));
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window_ + fill));
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i take = _mm_cmplt_epi8(index, _mm_set1_epi8(char(count)));
    const __m128i both = _mm_or_si128(_mm_and_si128(take, fresh), _mm_andnot_si128(take, old));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(window_ + fill), both);
    return;
  }
#endif
  for (uint64_t j = first; j <= last; ++j) {
    store(in, j, unsigned(FIRST_POS + j + MAX_MATCH - 1) & RING_MASK, stored_end);
  }
}

[[gnu::always_inline]] inline void TreeShare::step(InputView in, uint64_t j, uint64_t stored_end) {
  // The position that leaves the ring takes the byte 59 places ahead.
  const unsigned fill = unsigned(FIRST_POS + j + MAX_MATCH - 1) & RING_MASK;
  if (trees_.parent[fill] != NO_NODE) tree_delete(trees_, int(fill));
  store(in, j, fill, stored_end);
}

void TreeShare::run(InputView in, uint64_t from, uint64_t to, uint64_t stored_end,
                    uint32_t* out) {
  ends_kept_ = tree_keep_ends(trees_, SearchTuning::KEEP_ENDS_DEPTH);
  if (sole_) {
    for (uint64_t at = from; at < to;) {
      const uint64_t end = std::min(to, at + LATE_SPAN);
      run_sole(in, at, end, stored_end, out + (at - from), ends_kept_, chain_);
      // Chains pay where most positions can start beside the walk in
      // flight; where few can, the test for each costs more than the chain
      // saves, and spans walk plain pairs, trying chains again now and then.
      const uint32_t retry = SearchTuning::CHAIN_RETRY_SPANS;
      chain_ = chain_ ? chained_ >= chains_ : ++paired_spans_ % retry == 0;
      chains_ = chained_ = 0;
      at = end;
      if (at < to) start_keeping_late(in, at);
    }
  } else {
    run_shared(in, from, to, stored_end, out);
  }
}

void TreeShare::start_keeping_late(InputView in, uint64_t next) {
  // The trees of the last few positions: a tree that takes a run of sorted
  // keys is among them within a few spans, and four in a row meet every
  // phase of 32-bit records.
  for (uint64_t j = next - SearchTuning::START_LATE_POSITIONS; j < next; ++j) {
    const uint8_t b = in[j];
    const int pos = int(unsigned(FIRST_POS + j) & RING_MASK);
    const int depth = SearchTuning::KEEP_ENDS_DEPTH;
    if (owns(b) && tree_start_keeping_ends(trees_, b, pos, depth)) ends_kept_ = true;
  }
}

// An owned position is walked side by side with the next owned one, which
// is often several positions on: two walks overlap their loads where one
// alone would wait on each.  The steps between may run before or during a
// walk when they touch neither its tree nor a key that tree's walk reads: a
// step deletes one position and then changes only keys that begin at that
// position or at ones deleted before it.  Such a position is walked fewer
// steps late than the ring holds, so its own key stays as it was stored;
// the span of positions limits the delay to far less.  From lists the walks
// form chains; step by step a position waits for the next, and the two walk
// as a pair.
void TreeShare::run_shared(InputView in, uint64_t from, uint64_t to, uint64_t stored_end,
                           uint32_t* out) {
  for (uint64_t start = from; start < to; start += LATE_SPAN) {
    const uint64_t end = std::min(to, start + LATE_SPAN);
    const uint64_t owned = dense_ ? span_by_steps(in, start, end, from, stored_end, out)
                                  : span_by_lists(in, start, end, from, to, stored_end, out);
    dense_ = owned * SearchTuning::DENSE_DEN > (end - start) * SearchTuning::DENSE_NUM;
    // No position waits here, so a tree may start keeping its ends.
    if (end < to) start_keeping_late(in, end);
  }
}

[[gnu::always_inline]] inline void TreeShare::insert_held(Held& h, uint64_t from, uint32_t* out) {
  insert(int(unsigned(FIRST_POS + h.pos) & RING_MASK), out + (h.pos - from));
  h.tree = Held::NONE;
}

[[gnu::always_inline]] inline void TreeShare::delete_node(Held& h, unsigned fill, uint64_t from,
                                                          uint32_t* out) {
  // The waiting walk must meet this node, and its key, as they were.
  if (window_[fill] == h.tree) insert_held(h, from, out);
  tree_delete(trees_, int(fill));
}

[[gnu::always_inline]] inline void TreeShare::take_owned(Held& h, uint64_t j, uint64_t from,
                                                         uint32_t* out) {
  const unsigned cur = unsigned(FIRST_POS + j) & RING_MASK;
  const uint8_t tree = window_[cur];
  // A tree that keeps its ends goes alone, where a sorted key needs no
  // walk; a waiting position, of another tree, waits on.
  if (ends_kept_ && walks::keeps_ends(trees_, tree)) {
    insert(int(cur), out + (j - from));
    return;
  }
  if (h.tree != Held::NONE) {
    if (tree != h.tree) {
      const uint32_t before = trees_.visits;
      // Neither tree keeps its ends (those go alone), so the pair needs no upkeep of them.
      assert(!walks::keeps_ends(trees_, h.tree) && !walks::keeps_ends(trees_, tree));
      tree_insert_pair(trees_, window_, int(unsigned(FIRST_POS + h.pos) & RING_MASK), int(cur),
                       out[h.pos - from], out[j - from], false);
      const uint32_t half = (trees_.visits - before) / 2 + 1;
      cost_[h.tree] += half;
      cost_[tree] += half;
      h.tree = Held::NONE;
      return;
    }
    insert_held(h, from, out);
  }
  // A foretold full match is cheaper on its own.
  if (trees_.next_pos == cur) {
    insert(int(cur), out + (j - from));
    return;
  }
  h.pos = j;
  h.tree = tree;
}

uint64_t TreeShare::span_by_steps(InputView in, uint64_t start, uint64_t end, uint64_t from,
                                  uint64_t stored_end, uint32_t* out) {
  Held held;
  uint64_t owned = 0;
  for (uint64_t j = start; j < end; ++j) {
    const unsigned fill = unsigned(FIRST_POS + j + MAX_MATCH - 1) & RING_MASK;
    // Most positions lie in other shares' trees: no call for them.
    if (trees_.parent[fill] != NO_NODE) delete_node(held, fill, from, out);
    store(in, j, fill, stored_end);
    if (!owns(window_[unsigned(FIRST_POS + j) & RING_MASK])) continue;
    ++owned;
    take_owned(held, j, from, out);
  }
  if (held.tree != Held::NONE) insert_held(held, from, out);
  return owned;
}

QK_WALK_CLONES uint64_t TreeShare::span_by_lists(InputView in, uint64_t start, uint64_t end,
                                                 uint64_t from, uint64_t to, uint64_t stored_end,
                                                 uint32_t* out) {
  // The owned positions and the nodes that the steps delete, listed without
  // a branch: where they fall is data, and a mispredicted test per position
  // throws away the walks in flight with it.  A listed node may leave its
  // tree before its step (a full match takes its place); tree_delete then
  // leaves it alone.  Both lists end in LATE_SPAN.
  const uint8_t* const owner = owner_;  // in registers: ring stores may alias members
  const uint8_t id = id_;
  uint16_t owned[LATE_SPAN + 1], dying[LATE_SPAN + 1];
  unsigned owned_count = 0, dying_count = 0;
  for (uint64_t j = start; j < end; ++j) {
    const unsigned fill = unsigned(FIRST_POS + j + MAX_MATCH - 1) & RING_MASK;
    owned[owned_count] = dying[dying_count] = uint16_t(j - start);
    owned_count += owner[in[j]] == id;
    dying_count += trees_.parent[fill] != NO_NODE;
  }
  owned[owned_count] = dying[dying_count] = uint16_t(LATE_SPAN);
  unsigned next_dying = 0;
  uint64_t stored = start;  // the first step whose byte is not stored
  // The helpers below are forced in line: as calls, the state of the walks
  // under way went through memory at each of them.
  const auto fill_of = [&](unsigned d) __attribute__((always_inline)) {
    return unsigned(FIRST_POS + start + d + MAX_MATCH - 1) & RING_MASK;
  };
  // The steps up to `last`: their deletions, then their stores, which change
  // only keys that begin at the deleted positions or before them.
  const auto steps_to = [&](uint64_t last) __attribute__((always_inline)) {
    for (unsigned d; (d = dying[next_dying]) <= last - start; ++next_dying) {
      tree_delete(trees_, int(fill_of(d)));
    }
    store_range(in, stored, last, stored_end, to);
    stored = last + 1;
  };
  // Whether the steps up to `last` leave tree `busy` alone, so that they
  // may be done while a walk in it is under way.
  const auto spare = [&](uint64_t last, unsigned busy) __attribute__((always_inline)) {
    for (unsigned i = next_dying, d; (d = dying[i]) <= last - start; ++i) {
      const unsigned fill = fill_of(d);
      if (window_[fill] == busy && trees_.parent[fill] != NO_NODE) return false;
    }
    return true;
  };
  // The owned positions walk two at a time, as in the sole share's chains:
  // each walk that ends gives its place to the next owned position while
  // that position's tree and the steps up to it leave the other walk's tree
  // alone.  The steps between then run beside that walk, not on their own.
  SearchTrees& t = trees_;
  const uint8_t* const window = window_;
  struct Lane {
    walks::Walk w;
    int pos;
    uint64_t key;
    uint32_t* result;
    uint32_t started;  // the round in which the walk began
  };
  // Rounds of the walks, one step of each walk in flight: a walk's cost is
  // the rounds it was under way, which spares each walk a count of its own.
  uint32_t round = 0;
  unsigned k = 0;
  int last_pos = -1;
  uint32_t* last_result = nullptr;
  // Starts the next owned position in `lane` beside a walk in tree `busy`
  // (Held::NONE: none), or returns false when it may not start.  Positions
  // that go into an empty tree need no walk and are done on the way.
  const auto begin = [&](unsigned busy, Lane& lane) __attribute__((always_inline)) {
    for (; k < owned_count; ++k) {
      const uint64_t j = start + owned[k];
      const unsigned cur = unsigned(FIRST_POS + j) & RING_MASK;
      // From the input: the ring takes position j's byte at step j - 59,
      // which may not be done yet when the owned positions lie far apart.
      const unsigned tree = in[j];
      // A tree that keeps its ends goes alone, where a sorted key needs no
      // walk; a foretold full match is cheaper on its own.
      if (tree == busy || t.next_pos == cur || (ends_kept_ && walks::keeps_ends(t, tree)) ||
          !spare(j, busy)) {
        return false;
      }
      steps_to(j);
      last_pos = int(cur);
      last_result = out + (j - from);
      if (!walks::begin_walk<false>(t, window, int(cur), tree, lane)) {
        *last_result = 0;
        cost_[tree] += 1;
        continue;
      }
      lane.result = last_result;
      lane.started = round;
      ++k;
      return true;
    }
    return false;
  };
  // The walk in `lane` has ended: its result and cost.  Returns whether it
  // found a full match, which ends the chain (it foretells the next).
  const auto ended = [&](Lane& lane) __attribute__((always_inline)) {
    const uint32_t r = walks::walk_result(lane.w);
    *lane.result = r;
    cost_[window[lane.pos]] += round - lane.started + 2;
    return r >> 12 == MAX_MATCH;
  };
  const auto next = [&](Lane& lane, Lane& other) __attribute__((always_inline)) {
    return !ended(lane) && begin(window[other.pos], lane);
  };
  const auto last = [&](Lane& lane) __attribute__((always_inline)) { ended(lane); };
  const auto count = [&](unsigned) __attribute__((always_inline)) { ++round; };
  Lane a, b;
  while (k < owned_count) {
    if (!begin(Held::NONE, a)) {
      // Unless the span is done, a position that goes alone.
      if (k == owned_count) break;
      const uint64_t j = start + owned[k++];
      steps_to(j);
      insert(int(unsigned(FIRST_POS + j) & RING_MASK), out + (j - from));
      continue;
    }
    if (begin(window[a.pos], b)) {
      walks::walk_pair(t, window, a, b, next, last, count);
    } else {
      walks::walk_alone(t, window, a, count);
      ended(a);
    }
    walks::foretell(t, last_pos, *last_result);
  }
  steps_to(end - 1);
  return owned_count;
}

// Whether the position at ring place cur, its step not yet done, may walk
// beside a walk in tree `busy`: it is in another tree, and its step deletes
// no node there (its store changes no key in a tree but that of the node
// deleted); a tree that keeps its ends goes alone.
template <bool Kept>
[[gnu::always_inline]] inline bool TreeShare::may_walk_beside(unsigned cur, unsigned busy) const {
  const unsigned fill = (cur + MAX_MATCH - 1) & RING_MASK;
  const unsigned tree = window_[cur];
  return tree != busy && (trees_.parent[fill] == NO_NODE || window_[fill] != busy) &&
         !(Kept && walks::keeps_ends(trees_, tree));
}

// Positions j and j + 1, both steps done, walk side by side; each time one
// walk ends, the next position takes its place beside the other when
// may_walk_beside allows, as for a pair.  So a walk runs alone only where a
// chain ends: at a position that may not start, at the span's end, and
// after a full match, which foretells the next.  Returns the last position
// inserted.
//
// This is the one copy of walks::walk_pair and walks::start_walk kept
// apart: it is the one-thread compressor's hot loop, and written through
// them (lanes as structs, the ends as callbacks) it ran 2.4 % more
// instructions (callgrind, 3 MB of dickens, the whole run: 1.593 G against
// 1.556 G; 1.9 % with this start kept, 1.4 % with the start not forced in
// line) and 1-3 % slower on one core (dickens, ooffice, x-ray; 7
// interleaved runs).
template <bool Kept>
[[gnu::always_inline]] inline uint64_t TreeShare::walk_chain(InputView in, uint64_t j, uint64_t to,
                                                             uint64_t stored_end, uint32_t* out,
                                                             uint64_t from, bool chain) {
  using walks::Walk;
  SearchTrees& t = trees_;
  const uint8_t* const window = window_;
  int pos_a = int(unsigned(FIRST_POS + j) & RING_MASK);
  int pos_b = int(unsigned(pos_a + 1) & RING_MASK);
  Walk a{t.link[ROOT_SLOT + window[pos_a]][1], 0, 0}, b{t.link[ROOT_SLOT + window[pos_b]][1], 0, 0};
  if (a.p == NO_NODE || b.p == NO_NODE) {
    walks::insert_pair<false, false>(t, window_, pos_a, pos_b, out[j - from], out[j + 1 - from]);
    return j + 1;
  }
  ++chains_;
  uint64_t ka = walks::load_be64(window + pos_a + 1), kb = walks::load_be64(window + pos_b + 1);
  t.link[pos_a][0] = t.link[pos_a][1] = NO_NODE;
  t.link[pos_b][0] = t.link[pos_b][1] = NO_NODE;
  a.o = walks::load_be64(window + a.p + 1);
  b.o = walks::load_be64(window + b.p + 1);
  uint32_t* result_a = out + (j - from);
  uint32_t* result_b = result_a + 1;
  uint64_t next = j + 2;
  // Starts position `next` in w beside the walk of ring position `other`,
  // or returns false when it may not start.
  const auto start = [&](int other, Walk& w, int& pos, uint64_t& k, uint32_t*& result) {
    for (;; ++next) {
      if (!chain || next >= to) return false;
      const unsigned cur = unsigned(FIRST_POS + next) & RING_MASK;
      if (!may_walk_beside<Kept>(cur, window[other])) return false;
      step(in, next, stored_end);
      // After the step, whose deletion may have emptied the tree.
      const unsigned root = ROOT_SLOT + window[cur], top = t.link[root][1];
      t.link[cur][0] = t.link[cur][1] = NO_NODE;
      if (__builtin_expect(top == NO_NODE, 0)) {
        t.link[root][1] = uint16_t(cur);
        t.parent[cur] = uint16_t(root);
        out[next - from] = 0;
        continue;
      }
      ++chained_;
      pos = int(cur);
      k = walks::load_be64(window + cur + 1);
      w = Walk{top, walks::load_be64(window + top + 1), 0};
      result = out + (next++ - from);
      return true;
    }
  };
  for (;;) {
    if (!walks::walk_step(t, window, pos_a, ka, a)) {
      *result_a = walks::walk_result(a);
      if (*result_a >> 12 == MAX_MATCH || !start(pos_b, a, pos_a, ka, result_a)) goto b_alone;
    }
    if (!walks::walk_step(t, window, pos_b, kb, b)) {
      *result_b = walks::walk_result(b);
      if (*result_b >> 12 == MAX_MATCH || !start(pos_a, b, pos_b, kb, result_b)) goto a_alone;
    }
  }
b_alone:
  while (walks::walk_step(t, window, pos_b, kb, b)) {
  }
  *result_b = walks::walk_result(b);
  goto ended;
a_alone:
  while (walks::walk_step(t, window, pos_a, ka, a)) {
  }
  *result_a = walks::walk_result(a);
ended:
  walks::foretell(t, int(unsigned(FIRST_POS + next - 1) & RING_MASK), out[next - 1 - from]);
  return next - 1;
}

// The walks are built into this loop, which is dispatched once for the
// processor, and leave out what only shares that count costs need.  With
// Kept, some trees keep their ends; without, the loop has no test for them.
template <bool Kept>
[[gnu::always_inline]] inline void TreeShare::sole_loop(InputView in, uint64_t from, uint64_t to,
                                                        uint64_t stored_end, uint32_t* out, bool chain) {
  for (uint64_t j = from; j < to; ++j) {
    step(in, j, stored_end);
    const unsigned cur = unsigned(FIRST_POS + j) & RING_MASK;
    const uint8_t tree = window_[cur];
    // A tree that keeps its ends goes alone, so that the walks below need
    // no upkeep of the ends.
    if (Kept && walks::keeps_ends(trees_, tree)) {
      insert_keeping_ends(int(cur), out + (j - from));
      continue;
    }
    // Positions j and j + 1 can be inserted side by side once step j + 1's
    // deletion and store are done, when those touch neither the tree of j
    // nor a key it may read.  A foretold full match is cheaper on its own.
    if (j + 1 < to && trees_.next_pos != cur &&
        may_walk_beside<Kept>((cur + 1) & RING_MASK, tree)) {
      step(in, j + 1, stored_end);
      j = walk_chain<Kept>(in, j, to, stored_end, out, from, chain);
      continue;
    }
    walks::insert_one<false, false>(trees_, window_, int(cur));
    out[j - from] = pack_match(trees_.match_len, trees_.match_len ? trees_.match_offset : 0);
  }
}

QK_WALK_CLONES void TreeShare::run_sole(InputView in, uint64_t from, uint64_t to,
                                        uint64_t stored_end, uint32_t* out, bool kept, bool chain) {
  if (kept) {
    sole_loop<true>(in, from, to, stored_end, out, chain);
  } else {
    sole_loop<false>(in, from, to, stored_end, out, chain);
  }
}

void TreeShare::reset_costs() {
  for (uint64_t& c : cost_) c = 0;
}

void TreeShare::become_sole() {
  for (int b = 0; b < 256; ++b) assert(owner_[b] == id_);
  sole_ = true;
}

void TreeShare::copy_ring(const TreeShare& from) {
  std::memcpy(window_, from.window_, sizeof window_);
  trees_.next_pos = NO_NODE;  // foretold before its steps stopped
}

void TreeShare::take_tree(TreeShare& from, int b) {
  assert(!sole_ && !from.sole_);
  SearchTrees& src = from.trees_;
  const int root = ROOT_SLOT + b;
  for (int side = 0; side < 2; ++side) {
    trees_.end[b][side] = src.end[b][side];
    src.end[b][side] = NO_NODE;
  }
  trees_.newest[b] = src.newest[b];
  src.newest[b] = NO_NODE;
  // Every node of the tree, found by walking it from its root.
  uint16_t stack[WINDOW_SIZE];
  int depth = 0;
  if (src.link[root][1] != NO_NODE) stack[depth++] = src.link[root][1];
  trees_.link[root][1] = src.link[root][1];
  src.link[root][1] = NO_NODE;
  while (depth > 0) {
    const int x = stack[--depth];
    trees_.link[x][0] = src.link[x][0];
    trees_.link[x][1] = src.link[x][1];
    trees_.parent[x] = src.parent[x];
    // Stale links left behind are harmless: a node in no tree is never
    // followed, and its links are set afresh when it is inserted.
    src.parent[x] = NO_NODE;
    if (src.link[x][0] != NO_NODE) stack[depth++] = src.link[x][0];
    if (src.link[x][1] != NO_NODE) stack[depth++] = src.link[x][1];
  }
}

}  // namespace qk
