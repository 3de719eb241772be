/*
 * Works out loads in node visits, so that thread 0's coding and the trees add up in one greedy
 * sharing; times are converted at their mean price per visit. No state is kept between calls, so
 * the caller passes in the previous choice and a fallback weight.
 */
#include "parallel/tree_plan.h"

#include <algorithm>
#include <cmath>

#include "container/format.h"

namespace qk {

void share_out(const double* cost, double coding, int threads, uint8_t* owner) {
  int order[256];
  for (int b = 0; b < 256; ++b) order[b] = b;
  std::stable_sort(order, order + 256, [&](int a, int b) { return cost[a] > cost[b]; });
  double load[256] = {};
  load[0] = coding;
  for (int b : order) {
    // Costs 5, 4 and 3 with coding 2 on two threads go to threads 1, 0 and 1, ending at loads 6
    // and 8.
    const auto least = std::min_element(load, load + threads);
    *least += cost[b];
    owner[b] = uint8_t(least - load);
  }
}

void first_plan(const uint8_t* sample, uint64_t len, int threads, uint8_t* owner) {
  uint64_t count[256] = {};
  for (uint64_t i = 0; i < len; ++i) ++count[sample[i]];
  double cost[256];
  for (int b = 0; b < 256; ++b) {
    // Scales the sample's count to a full window, as an estimate of tree size.
    const double in_window = double(WINDOW_SIZE) * double(count[b]) / double(len);
    cost[b] = double(count[b]) * (1 + std::log2(1 + in_window));
  }
  share_out(cost, PipelineTuning::CODING_VISITS * double(len), threads, owner);
}

bool choose_alone(int forced, bool alone, uint64_t items, uint64_t item_positions, double visits,
                  uint64_t positions) {
  if (forced == 1) return true;
  if (forced == 2) return !alone;
  const double items_rate = double(items) / double(item_positions);
  if (alone) return items_rate >= PipelineTuning::SPLIT_ITEMS;
  return items_rate >= PipelineTuning::ALONE_ITEMS_PER_VISIT * visits / double(positions);
}

double weigh_coding(double guess, double coding_ns, const double* visits, const double* tree_ns,
                    int threads) {
  double all_v = 0, all_t = 0, others_v = 0, others_t = 0;
  for (int i = 0; i < threads; ++i) {
    all_v += visits[i];
    all_t += tree_ns[i];
    if (i > 0) {
      others_v += visits[i] / (threads - 1);
      others_t += tree_ns[i] / (threads - 1);
    }
  }
  if (all_v == 0 || all_t == 0) return guess;
  const double busy = tree_ns[0] + coding_ns;
  const double price = all_t / all_v;
  // Visits 100 and 300, tree times 200 and 600 and coding 300 give price 2 and max(75, 200 - 25) =
  // 175.
  return std::max(coding_ns / 2 / price, others_v - visits[0] + (busy - others_t) / 2 / price);
}

}  // namespace qk
