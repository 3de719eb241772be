// The search trees with the keys the compressor gives them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "bench_data.h"
#include "container/format.h"
#include "match_finder/search_tree.h"

namespace qk::bench {

namespace {

struct Ring {
  SearchTrees trees;
  uint8_t window[WINDOW_BYTES] = {};
};

// Stores a 4096-byte block of data as the whole ring, mirror included.
void fill_ring(Ring& r, const Bytes& data, std::size_t block) {
  const std::size_t blocks = std::max<std::size_t>(1, data.size() / WINDOW_SIZE);
  const std::size_t start = (block % blocks) * WINDOW_SIZE;
  for (int i = 0; i < WINDOW_SIZE; ++i) r.window[i] = data[(start + unsigned(i)) % data.size()];
  std::memcpy(r.window + WINDOW_SIZE, r.window, WINDOW_BYTES - WINDOW_SIZE);
}

// The compressor's tree work over the whole input: start as it starts, then
// for every byte drop the position that leaves the ring and insert the new
// current one.
void BM_TreeSlide(benchmark::State& state, const Input* input) {
  const Bytes& data = input->data;
  auto r = std::make_unique<Ring>();
  uint8_t* const window = r->window;
  SearchTrees& t = r->trees;
  for (auto _ : state) {
    tree_init(t);
    std::memset(window, 0, WINDOW_BYTES);
    std::memset(window, ' ', FIRST_POS);
    std::size_t next = 0;
    for (int i = 0; i < MAX_MATCH && next < data.size(); ++i) window[FIRST_POS + i] = data[next++];
    unsigned cur = FIRST_POS, fill = 0;
    for (int i = 1; i <= MAX_MATCH; ++i) tree_insert(t, window, int(cur) - i);
    tree_insert(t, window, int(cur));
    unsigned found = 0;
    for (; next < data.size(); ++next) {
      tree_delete(t, int(fill));
      window[fill] = data[next];
      if (fill < MAX_MATCH - 1) window[WINDOW_SIZE + fill] = data[next];
      fill = (fill + 1) & RING_MASK;
      cur = (cur + 1) & RING_MASK;
      tree_insert(t, window, int(cur));
      found += unsigned(t.match_len);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}

// Fills empty trees with every position of a block of the input.
void BM_TreeInsert(benchmark::State& state, const Input* input) {
  auto r = std::make_unique<Ring>();
  std::size_t block = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fill_ring(*r, input->data, block++);
    tree_init(r->trees);
    state.ResumeTiming();
    for (int pos = 0; pos < WINDOW_SIZE; ++pos) tree_insert(r->trees, r->window, pos);
    benchmark::DoNotOptimize(r->trees.match_len);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * WINDOW_SIZE));
}

// Empties full trees oldest position first, as the ring drops them.
void BM_TreeDelete(benchmark::State& state, const Input* input) {
  auto r = std::make_unique<Ring>();
  std::size_t block = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fill_ring(*r, input->data, block++);
    tree_init(r->trees);
    for (int pos = 0; pos < WINDOW_SIZE; ++pos) tree_insert(r->trees, r->window, pos);
    state.ResumeTiming();
    for (int pos = 0; pos < WINDOW_SIZE; ++pos) tree_delete(r->trees, pos);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * WINDOW_SIZE));
}

}  // namespace

void register_search_tree() {
  for (const Input& in : inputs()) {
    benchmark::RegisterBenchmark(("Trees/slide/" + in.name).c_str(), BM_TreeSlide, &in);
    benchmark::RegisterBenchmark(("Trees/insert/" + in.name).c_str(), BM_TreeInsert, &in);
    benchmark::RegisterBenchmark(("Trees/delete/" + in.name).c_str(), BM_TreeDelete, &in);
  }
}

}  // namespace qk::bench
