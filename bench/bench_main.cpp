#include <benchmark/benchmark.h>

#include "bench_data.h"

int main(int argc, char** argv) {
  // The inputs are read once, before any timing starts.
  qk::bench::register_bit_stream();
  qk::bench::register_huffman();
  qk::bench::register_search_tree();
  qk::bench::register_codec();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
