// The values that set how the compressor spreads its match search over
// threads, with what was measured behind each.  None of them changes a
// compressed byte: they move only work and waiting between threads.
#pragma once

#include <cstdint>

namespace qk {

struct PipelineTuning {

  // Positions per block: the unit in which shares run ahead and the coder
  // follows, and the default for one thread too.  A power of two, so that
  // positions map to slots by a mask.  (Set when the pipeline was first
  // built and not varied on its own since; the pipeline's later timings, in
  // the values below, were all made with it.)
  static constexpr uint64_t BLOCK = 1 << 14;
  // Blocks of input and of results held at once, so that memory stays the
  // same whatever the input size; the trees run ahead of the coding by up to
  // this many blocks, so that the swings of each share's work even out.
  // (Like BLOCK, set with the first pipeline and not varied since.)
  static constexpr uint64_t BLOCK_SLOTS = 8;

  // Every this many blocks the trees are shared out again by the work they
  // took, since the input may change its nature on the way; the first plans
  // come after FIRST_PLAN and twice FIRST_PLAN blocks, to replace the guess
  // made before any work was measured.  (Not varied on their own: every
  // threaded timing below was made with them.)
  static constexpr uint64_t PLAN_BLOCKS = 32;
  static constexpr uint64_t FIRST_PLAN = 8;

  // With two threads, splitting the trees costs each share much more than its
  // part (a part per position, fewer walks side by side).  Where coding weighs
  // about as much as the trees, one thread that runs every tree as a sole
  // share while the other only codes is faster.  So from block PLAN_BLOCKS
  // on, each plan chooses: that way when the blocks before it coded at least
  // ALONE_ITEMS_PER_VISIT items per node visit of the trees, and back to a
  // split when, that way, they coded fewer than SPLIT_ITEMS items per position
  // (a sole share counts no visits).  (On two cores, alone against split:
  // random bytes and data periodic near the window size, 0.15 to 0.19 items
  // per visit and 1 per position, 8-12 % faster alone; binaries at 0.06-0.08
  // per visit and 0.4-0.6 per position, a few % either way with the machine's
  // load; text, images and counting data at 0.005-0.045 per visit and
  // 0.03-0.3 per position, 5-30 % slower.)  Counts, not times: an input
  // chooses the same way on any machine and at any load.
  static constexpr double ALONE_ITEMS_PER_VISIT = 0.1;
  static constexpr double SPLIT_ITEMS = 0.4;

  // Below this size one thread does everything: such a file takes a few tens
  // of milliseconds, too little for threads to matter (three and four threads
  // already paid at 270 KB).
  static constexpr uint64_t THREADED_MIN_SIZE = 256 << 10;
  // Two threads need a longer input to pay: the coding thread runs trees as
  // well, and splitting the trees costs each share a part per position.  (Two
  // threads against one, taskset on two cores: 270 KB +25 %, 600 KB +19 %,
  // 768 KB +9 %, 1.5 MB -8 %.)
  static constexpr uint64_t TWO_THREADS_MIN_SIZE = 1 << 20;
  // More threads than this do not pay: the largest tree alone is about a
  // fifth of the tree work on text, and each share pays a part per position.
  // Six ran 13-23 % faster than four on text and binaries; eight gained
  // little more and lost on some.
  static constexpr int MAX_THREADS = 6;

  // Coding one position costs about as much as this many node visits; the
  // thread that codes takes that much less of the trees.  A guess, used only
  // until the coding and the trees have been timed (the first plan, and any
  // plan with no block coded since the last).
  static constexpr double CODING_VISITS = 3.0;

};

}  // namespace qk
