// The values that steer how the search trees do their work, with what was
// measured behind each.  None of them changes a match found: they choose
// only between ways to the same result.
#pragma once

#include <cstdint>

namespace qk {

struct SearchTuning {
  // Trees whose path to an end is this long keep their end nodes, so that a
  // key sorting past one goes in beside it with no walk; elsewhere the
  // upkeep would cost more than it saves.  (Sorted and counting data walks
  // as long as the tree: kennedy.xls 108 nodes per position, counters
  // hundreds.  With ends kept, one core: 10 MB of 32-bit counters 10.6-13.2
  // s -> 3.3-3.9 s, decimal counter lines 3.0-3.5 -> 2.1-2.2 s, kennedy.xls
  // 0.75; the corpus's text and binaries, which never reach 32, within
  // noise.)
  static constexpr int KEEP_ENDS_DEPTH = 32;
  // A tree that kept its ends stops keeping them when, of at least
  // END_TRIES_MIN insertions that tried to go beside an end since the last
  // choice, fewer than one in END_HIT_SHARE did; it then waits 1, 3, 7, ...
  // choices.  (Set with the ends above and measured only with them, in the
  // runs given there; not varied on their own.)
  static constexpr uint32_t END_TRIES_MIN = 16;
  static constexpr uint32_t END_HIT_SHARE = 4;
  // A key past an end goes beside it only when at most this many nodes just
  // above the end match as long (the climb for the nearest); more go to the
  // walk, which finds them anyway.  (Set with the climb; measured only with
  // the change that brought it, stale ends found again down their spine,
  // one core against the build before: 10 MB of 32-bit counters 0.497,
  // decimal counter lines 0.927, kennedy.xls 0.907.)
  static constexpr unsigned END_CLIMB_MAX = 16;
  // Between the choices at block starts a tree may start keeping its ends
  // when it is the tree of one of the last START_LATE_POSITIONS positions
  // of a span and that position hangs START_LATE_LEVELS levels down one
  // side: a tree that takes a run of sorted keys is among them within a few
  // spans, four in a row meet every phase of 32-bit records, and the few
  // loads spare the descent a deep tree of unsorted keys would pay.  (Not
  // timed on their own: chosen by that reasoning, bytes checked unchanged.)
  static constexpr int START_LATE_POSITIONS = 4;
  static constexpr int START_LATE_LEVELS = 4;

  // Positions per span: the runs of positions between two chances for a
  // tree to start keeping its ends, and the unit in which the sole share
  // chooses between chains and plain pairs.  (Shares of several threads at
  // 256 rather than 1024: 2 cores, 10 MB of 32-bit counters 0.581, dickens
  // +0.23 % instructions.)
  static constexpr uint64_t LATE_SPAN = 256;
  // A sole share whose chains were short in a span walks plain pairs, and
  // tries chains again every CHAIN_RETRY_SPANS spans.  (Chains against
  // pairs, one core, whole files, 15 runs: osdb 0.93, dickens 0.94, ooffice
  // 0.96, x-ray 0.94, mr 0.93, xml 0.94, kennedy 0.99.)
  static constexpr uint32_t CHAIN_RETRY_SPANS = 16;
  // A share of several that owned more than DENSE_NUM / DENSE_DEN of the
  // last span's positions runs the next one step by step, else from lists
  // of its positions and deletions made without a branch.  (From lists, one
  // share of a two-way split run alone against a sole share: a third of
  // osdb's work 0.55 -> 0.47, half 0.80 -> 0.73.)
  static constexpr uint64_t DENSE_NUM = 3, DENSE_DEN = 4;

  // The deletion's walk to the predecessor takes this many steps without a
  // test: nine in ten predecessors lie no deeper.  (The one-path deletion,
  // one core, 7 interleaved runs twice: concatenation -7.9 % and -10.2 %,
  // dickens -8.1 % and -5.9 %, osdb -5.8 % and -7.1 %.)
  static constexpr int PREDECESSOR_STEPS = 3;
};

}  // namespace qk
