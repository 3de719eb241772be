// The sharing of trees among threads, as plain functions: no thread runs
// here, so a wrong plan shows as a wrong owner or a wrong weight, not as a
// slow or hanging compression.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "parallel/compressor.h"
#include "parallel/tree_plan.h"

namespace qk {
namespace {

using T = PipelineTuning;


// The load of each thread under `owner`, thread 0's starting with its coding.
std::vector<double> loads(const double* cost, double coding, int threads, const uint8_t* owner) {
  std::vector<double> load(std::size_t(threads), 0.0);
  load[0] = coding;
  for (int b = 0; b < 256; ++b) load[owner[b]] += cost[b];
  return load;
}

TEST(TreePlan, SharesCostliestTreesFirstToTheLeastLoaded) {
  const struct {
    const char* name;
    std::vector<std::pair<int, double>> costs;  // trees not listed cost nothing
    double coding;
    int threads;
    std::vector<std::pair<int, int>> owners;  // tree, expected thread
  } cases[] = {
      {"three trees on two threads", {{'a', 10}, {'b', 6}, {'c', 4}}, 0, 2,
       {{'a', 0}, {'b', 1}, {'c', 1}}},
      {"the coding counts on thread 0", {{'a', 10}, {'b', 6}, {'c', 4}}, 10, 2,
       {{'a', 1}, {'b', 0}, {'c', 1}}},
      {"a tree heavier than all coding", {{' ', 100}, {'e', 3}}, 50, 2, {{' ', 1}, {'e', 0}}},
      {"ties go to the first thread", {{'x', 5}, {'y', 5}, {'z', 5}}, 0, 3,
       {{'x', 0}, {'y', 1}, {'z', 2}}},
      {"equal costs keep byte order", {{'q', 1}, {'p', 1}}, 0, 2, {{'p', 0}, {'q', 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double cost[256] = {};
    for (auto [b, v] : c.costs) cost[b] = v;
    uint8_t owner[256];
    std::fill(owner, owner + 256, uint8_t(0xEE));
    share_out(cost, c.coding, c.threads, owner);
    for (int b = 0; b < 256; ++b) EXPECT_LT(owner[b], c.threads) << "tree " << b;
    for (auto [b, t] : c.owners) EXPECT_EQ(owner[b], t) << "tree " << char(b);
  }
}

TEST(TreePlan, LoadsComeOutWithinTheLargestTree) {
  // Costs of every kind of spread: the greedy plan leaves no thread more
  // than one tree's cost above the least loaded.
  for (int threads : {2, 3, 6}) {
    double cost[256];
    for (int b = 0; b < 256; ++b) cost[b] = double((b * 37 + 11) % 101) * (b % 7 == 0 ? 20 : 1);
    uint8_t owner[256];
    share_out(cost, 500, threads, owner);
    const std::vector<double> load = loads(cost, 500, threads, owner);
    const double most = *std::max_element(load.begin(), load.end());
    const double least = *std::min_element(load.begin(), load.end());
    EXPECT_LE(most - least, *std::max_element(cost, cost + 256)) << threads << " threads";
  }
}

TEST(TreePlan, FirstPlanWeighsTreesByTheirBytes) {
  // Text that is mostly spaces: the space's tree is the costliest and goes
  // to a thread that does not code; thread 0 keeps the rest with its coding.
  std::vector<uint8_t> sample(40000, ' ');
  for (std::size_t i = 0; i < sample.size(); i += 5) sample[i] = uint8_t('a' + i % 26);
  uint8_t owner[256];
  first_plan(sample.data(), sample.size(), 2, owner);
  EXPECT_EQ(owner[' '], 1);
  for (int b = 'a'; b <= 'z'; ++b) EXPECT_EQ(owner[b], 0) << char(b);
  // Four threads: the space alone on one of them, the letters spread out.
  first_plan(sample.data(), sample.size(), 4, owner);
  EXPECT_NE(owner[' '], 0);
  for (int b = 'a'; b <= 'z'; ++b) EXPECT_NE(owner[b], owner[' ']) << char(b);
}

TEST(TreePlan, ScheduleChangesPlanExactlyAtPlanBlocks) {
  // The coder keeps two plans: one must last longer than the trees run ahead.
  uint64_t last_change = 0;
  for (uint64_t b = 1; b < 20 * T::PLAN_BLOCKS; ++b) {
    const bool changes = plan_index(b) != plan_index(b - 1);
    EXPECT_EQ(changes, plan_at(b)) << "block " << b;
    if (changes) {
      EXPECT_EQ(plan_index(b), plan_index(b - 1) + 1) << "block " << b;
      EXPECT_GE(b - last_change, T::BLOCK_SLOTS) << "block " << b;
      last_change = b;
    }
  }
  EXPECT_TRUE(plan_at(T::FIRST_PLAN) && plan_at(2 * T::FIRST_PLAN) && plan_at(T::PLAN_BLOCKS));
  EXPECT_FALSE(plan_at(0));
  // The items a plan counts are all coded and still in their ring.
  for (uint64_t b = T::PLAN_BLOCKS; b < 10 * T::PLAN_BLOCKS; b += T::PLAN_BLOCKS) {
    EXPECT_LE(items_to(b) + T::BLOCK_SLOTS, b);
    EXPECT_LE(b - items_from(b), ITEM_SLOTS);
    EXPECT_LT(items_from(b), items_to(b));
  }
}

TEST(TreePlan, CoderGoesAloneByItemsPerVisitAndBackByItemsPerPosition) {
  const uint64_t positions = 1000000;
  const struct {
    const char* name;
    int forced;
    bool alone;
    double items_per_position;
    double visits_per_position;
    bool expected;
  } cases[] = {
      {"random bytes: many items per visit", -1, false, 1.0, 5.0, true},
      {"text: few items per visit", -1, false, 0.1, 9.0, false},
      {"just above the threshold", -1, false, T::ALONE_ITEMS_PER_VISIT * 4.0 * 1.01, 4.0, true},
      {"just below it", -1, false, T::ALONE_ITEMS_PER_VISIT * 4.0 * 0.99, 4.0, false},
      {"alone stays while items are many", -1, true, T::SPLIT_ITEMS * 1.01, 0.0, true},
      {"alone ends when they are few", -1, true, T::SPLIT_ITEMS * 0.99, 0.0, false},
      {"forced alone", 1, false, 0.0, 9.0, true},
      {"every other plan: to alone", 2, false, 0.0, 9.0, true},
      {"every other plan: back", 2, true, 1.0, 0.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t items = uint64_t(c.items_per_position * double(positions));
    const double visits = c.visits_per_position * double(positions);
    EXPECT_EQ(choose_alone(c.forced, c.alone, items, positions, visits, positions), c.expected);
  }
}

TEST(TreePlan, CodingWeighsWhatThreadZeroLacksAtTheVisitPrice) {
  const struct {
    const char* name;
    std::vector<double> visits, tree_ns;
    double coding_ns;
    double expected;
  } cases[] = {
      // Price 10 ns a visit; thread 0 is busier by 500 ns: half of it, 25.
      {"even trees", {100, 100}, {1000, 1000}, 500, 25},
      // Thread 0 ran 50 visits fewer and is as busy: the 50 count.
      {"fewer visits on thread 0", {50, 100}, {500, 1000}, 500, 50},
      // The others are much busier: at least half the coding's own time.
      {"the floor", {300, 100, 100}, {3000, 1000, 1000}, 200, 10},
      {"nothing measured", {0, 0}, {0, 0}, 500, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int threads = int(c.visits.size());
    EXPECT_DOUBLE_EQ(weigh_coding(7, c.coding_ns, c.visits.data(), c.tree_ns.data(), threads),
                     c.expected);
  }
}

TEST(ThreadCount, OneThreadForSmallInputsAndTheAskedCountOtherwise) {
  EXPECT_EQ(thread_count(T::THREADED_MIN_SIZE - 1, 0), 1);
  EXPECT_EQ(thread_count(100, 3), 3);
  EXPECT_EQ(thread_count(100, 1000), 255);
  const int big = thread_count(uint64_t(1) << 30, 0);
  EXPECT_GE(big, 1);
  EXPECT_LE(big, T::MAX_THREADS);
}

}  // namespace
}  // namespace qk
