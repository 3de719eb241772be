// Whole operations on a file held in memory: everything but the disk.
#include <benchmark/benchmark.h>

#include "bench_data.h"

namespace qk::bench {

namespace {

void BM_Compress(benchmark::State& state, const Input* input) {
  for (auto _ : state) benchmark::DoNotOptimize(compress_in_memory(input->data).size());
  state.SetBytesProcessed(int64_t(state.iterations() * input->data.size()));
}

void BM_Expand(benchmark::State& state, const Input* input) {
  const Bytes packed = compress_in_memory(input->data);
  // A benchmark of a wrong expansion would measure nothing worth knowing.
  if (expand_in_memory(packed) != input->data) {
    state.SkipWithError("round trip differs");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(expand_in_memory(packed).size());
  state.SetBytesProcessed(int64_t(state.iterations() * input->data.size()));
}

}  // namespace

void register_codec() {
  for (const Input& in : inputs()) {
    benchmark::RegisterBenchmark(("Codec/compress/" + in.name).c_str(), BM_Compress, &in)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Codec/expand/" + in.name).c_str(), BM_Expand, &in)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace qk::bench
