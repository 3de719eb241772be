// Sharing the 256 search trees out among threads: which thread runs which
// tree, when the sharing is made again, and whether the coding thread runs
// trees at all.  Plain functions of counts and times, so that they are
// tested without threads; the pipeline feeds them what it measured.
#pragma once

#include <cstdint>

#include "parallel/pipeline_tuning.h"

namespace qk {

// Gives each tree to a thread so that the loads come out even: the costliest
// trees first, each to the least loaded thread, which for thread 0 starts
// with its coding.  cost[b] is tree b's work and `coding` thread 0's, both
// in node visits; owner[b] becomes the thread of tree b.  Allocates
// nothing: a worker thread may make the plan.
void share_out(const double* cost, double coding, int threads, uint8_t* owner);

// The first plan, before any work was measured, from `len` bytes of
// `sample`: an insertion walks about log2 of its tree's size, and coding a
// position is taken as CODING_VISITS visits.
void first_plan(const uint8_t* sample, uint64_t len, int threads, uint8_t* owner);

// Plans are made at block FIRST_PLAN and twice FIRST_PLAN, to replace the
// first guess by what was measured, then every PLAN_BLOCKS blocks.
inline bool plan_at(uint64_t b) {
  constexpr uint64_t first = PipelineTuning::FIRST_PLAN, every = PipelineTuning::PLAN_BLOCKS;
  return b == first || b == 2 * first || (b > 0 && b % every == 0);
}
// The plan that block b runs by, counting the first guess as plan 0.  A
// plan lasts at least as long as the coding may lag the trees, so the coder
// needs only the last two.
inline uint64_t plan_index(uint64_t b) {
  constexpr uint64_t first = PipelineTuning::FIRST_PLAN, every = PipelineTuning::PLAN_BLOCKS;
  return b < first ? 0 : b < 2 * first ? 1 : b < every ? 2 : 2 + b / every;
}
static_assert(PipelineTuning::FIRST_PLAN >= PipelineTuning::BLOCK_SLOTS &&
              2 * PipelineTuning::FIRST_PLAN < PipelineTuning::PLAN_BLOCKS);

// Items are counted per block in a ring of ITEM_SLOTS; a plan at block b
// counts the blocks from items_from(b) to items_to(b), all coded by then
// (the coding lags the trees by BLOCK_SLOTS blocks at most) and not yet
// written over.
inline constexpr uint64_t ITEM_SLOTS = 64;
static_assert(ITEM_SLOTS >= PipelineTuning::PLAN_BLOCKS + 2 * PipelineTuning::BLOCK_SLOTS);
inline uint64_t items_to(uint64_t b) { return b - PipelineTuning::BLOCK_SLOTS; }
inline uint64_t items_from(uint64_t b) {
  const uint64_t to = items_to(b);
  return to > PipelineTuning::PLAN_BLOCKS ? to - PipelineTuning::PLAN_BLOCKS : 0;
}

// With two threads, whether thread 0 only codes from the plan on while one
// thread runs every tree.  `forced` is CompressTuning::coder_alone (1:
// always, 2: at every other plan, else by the counts); `alone` is the
// choice so far.  `items` were coded over `item_positions` positions, and
// the trees took `visits` node visits over the `positions` since the last
// plan (a sole share counts none, so a plan made alone looks at items per
// position only; see ALONE_ITEMS_PER_VISIT).
bool choose_alone(int forced, bool alone, uint64_t items, uint64_t item_positions, double visits,
                  uint64_t positions);

// How many node visits thread 0's coding is worth in the next plan, from
// what each of `threads` threads took since the last: visits[i] and
// tree_ns[i] for its trees, and `coding_ns` for thread 0's coding over the
// same blocks.  The visits by which thread 0 had fewer than the others,
// plus half the time by which it was busier, at the mean price of a visit.
// Measured times correct what visits miss (a part per position, trees that
// cost more per visit, unequal cores); half, so that a plan does not swing
// past the balance.  At least half the coding's own time: a tree too big to
// balance must not go to the thread that codes.  `guess` when nothing was
// measured.
double weigh_coding(double guess, double coding_ns, const double* visits, const double* tree_ns,
                    int threads);

}  // namespace qk
