// The match at every position of one compression, found ahead of the coding.
//
// The compressor's tree operations do not depend on what it codes: after
// each input byte is stored it deletes one position and inserts the next,
// and an insertion's result is the match at that position whether or not a
// coding step starts there.  The 256 trees never touch each other, so
// several TreeShares can each run the operations of their own trees over
// the same input, in the same order, and together publish every position's
// result.  Each share keeps its own copy of the ring and stores every byte
// into it exactly when the compressor would, so the keys it compares (the
// initial spaces, the zero bytes above them and in the mirror, the stale
// bytes past the end of the input) are exactly the ones of a single pass.
//
// Positions are numbered by input byte: position j is where byte j is coded
// (ring position 4036 + j, modulo 4096).
#pragma once

#include <cstdint>

#include "container/format.h"
#include "match_finder/search_tree.h"

namespace qk {

// A position's match as one word: the length (0, or 3..60) above the 12-bit
// offset, which means nothing when the length is 0.
inline uint32_t pack_match(int len, unsigned offset) { return uint32_t(len) << 12 | offset; }
inline int match_length(uint32_t m) { return int(m >> 12); }
inline unsigned match_offset(uint32_t m) { return m & RING_MASK; }

// Input bytes as the shares read them: byte k at data[k & mask].
struct InputView {
  const uint8_t* data;
  uint64_t mask;
  uint8_t operator[](uint64_t k) const { return data[k & mask]; }
};

class TreeShare {
 public:
  // The share keeps the trees of the first bytes b with owner[b] == id;
  // `owner` must outlive it.  A sole share (from the start, or from
  // become_sole until become_shared) keeps every tree and counts no costs.
  TreeShare(const uint8_t* owner, uint8_t id, bool sole = false);

  // The state before the first coding step: spaces at ring positions
  // 0..4035, the first min(n, 60) input bytes after them (n: the input size,
  // or any count of 60 or more while it is not known), and the 61 first
  // insertions.  Writes position 0's match to *out if the share owns it.
  void start(InputView in, uint64_t n, uint32_t* out);

  // Runs the operations of positions from..to-1 (from >= 1, to <= n) and
  // writes each owned position's match to out[j - from].  Needs input bytes
  // up to min(to + 59, stored_end) - 1, where stored_end is the input size
  // or any count past to + 58 while the size is not yet known.
  void run(InputView in, uint64_t from, uint64_t to, uint64_t stored_end, uint32_t* out);

  bool owns(uint8_t b) const { return sole_ || owner_[b] == id_; }

  // Work spent on the tree of byte b since the last reset, in node visits
  // (0 for a sole share).
  uint64_t cost(int b) const { return cost_[b]; }
  void reset_costs();

  // Takes over the tree of byte b from `from`, which forgets it.  Both
  // shares must have run the same positions, neither as a sole share; the
  // caller changes the owner.
  void take_tree(TreeShare& from, int b);
  // Between runs: a share that owns every tree runs on as a sole share, and
  // a sole share as one of several, counting costs again.
  void become_sole();
  void become_shared() { sole_ = false; }
  // Between runs, for a share that has stopped running its steps while it
  // owned no tree: the ring of `from`, which has run them all.
  void copy_ring(const TreeShare& from);
  // The ring's bytes, WINDOW_SIZE of them (and the mirror after them).
  const uint8_t* ring() const { return window_; }

 private:
  // One insertion, its cost counted.
  void insert(int pos, uint32_t* out);
  // A sole share's insertion into a tree that keeps its ends.
  [[gnu::noinline]] void insert_keeping_ends(int pos, uint32_t* out);
  // run() for a sole share, which tests no owner and counts no cost per
  // position, and for one of several.
  void run_sole(InputView in, uint64_t from, uint64_t to, uint64_t stored_end, uint32_t* out,
                bool kept, bool chain);
  template <bool Kept>
  void sole_loop(InputView in, uint64_t from, uint64_t to, uint64_t stored_end, uint32_t* out,
                 bool chain);
  template <bool Kept>
  bool may_walk_beside(unsigned cur, unsigned busy) const;
  // A sole share's pair of walks, in which each walk that ends gives its
  // place to the next position while it may (with chain false, never).
  template <bool Kept>
  uint64_t walk_chain(InputView in, uint64_t j, uint64_t to, uint64_t stored_end, uint32_t* out,
                      uint64_t from, bool chain);
  void run_shared(InputView in, uint64_t from, uint64_t to, uint64_t stored_end, uint32_t* out);
  // A position of a share of several that waits to be walked beside the next.
  struct Held {
    static constexpr unsigned NONE = 256;  // no byte equals it: one test finds a wait in a tree
    unsigned tree = NONE;
    uint64_t pos = 0;
  };
  void insert_held(Held& h, uint64_t from, uint32_t* out);
  // A step's deletion of node `fill`, after the held walk if it is in its tree.
  void delete_node(Held& h, unsigned fill, uint64_t from, uint32_t* out);
  // An owned position, once its step is done: walked alone, beside the held
  // one, or held.
  void take_owned(Held& h, uint64_t j, uint64_t from, uint32_t* out);
  // One span of run_shared; each returns the owned positions it met.  Step
  // by step, for a share that owns most positions: its tests per position
  // are then foreseen.
  uint64_t span_by_steps(InputView in, uint64_t start, uint64_t end, uint64_t from,
                         uint64_t stored_end, uint32_t* out);
  // From lists of the owned positions and the deletions, for one that owns
  // fewer.
  uint64_t span_by_lists(InputView in, uint64_t start, uint64_t end, uint64_t from, uint64_t to,
                         uint64_t stored_end, uint32_t* out);
  // The deletion and the store of position j's step, before its insertion.
  void step(InputView in, uint64_t j, uint64_t stored_end);
  // Lets the trees of the positions just before `next` start keeping their
  // ends within a run.
  void start_keeping_late(InputView in, uint64_t next);
  // The store alone; fill is the ring position that takes the byte.
  void store(InputView in, uint64_t j, unsigned fill, uint64_t stored_end);
  // The stores of steps first..last; `to` is run()'s.
  void store_range(InputView in, uint64_t first, uint64_t last, uint64_t stored_end, uint64_t to);

  // Positions between two chances for a tree to start keeping its ends.
  static constexpr uint64_t LATE_SPAN = SearchTuning::LATE_SPAN;

  const uint8_t* owner_;
  uint8_t id_;
  bool sole_;
  SearchTrees trees_;
  uint64_t cost_[256] = {};
  bool ends_kept_ = false;  // whether any tree keeps its ends in this run
  bool dense_ = false;      // whether the last span of run_shared was mostly owned
  // A sole share's choice of walk_chain for its next span, the chains of
  // this span and the positions they started after their first two, and
  // the spans walked in plain pairs since the last try of chains.
  bool chain_ = true;
  uint32_t chains_ = 0, chained_ = 0, paired_spans_ = 0;
  // The ring with its mirror, zero at the start like the compressor's.
  uint8_t window_[WINDOW_BYTES] = {};
};

}  // namespace qk
