// The bit layer on its own: codes of mixed lengths out, single bits and
// whole bytes in.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <utility>

#include "bench_data.h"
#include "container/bit_stream.h"
#include "container/byte_stream.h"
#include "support/plain_bit_stream.h"

namespace qk::bench {

namespace {

// Codes written per iteration, 65536; they are prepared before timing so that the loop measures
// only the writing.
constexpr std::size_t kCodes = 1 << 16;
constexpr std::size_t kStreamBytes = 1 << 20;

// Lengths 1..16 with the short ones most frequent, as Huffman and position
// codes are; each code left-aligned with zeros below.
std::vector<std::pair<int, uint16_t>> mixed_codes() {
  std::mt19937 rng(99);
  std::geometric_distribution<int> extra(0.25);
  std::vector<std::pair<int, uint16_t>> codes(kCodes);
  for (auto& [count, code] : codes) {
    count = 1 + extra(rng) % 16;
    // Shifting down and up again clears the low 16 - count bits: for count 3, 0xB7C4 becomes
    // 0xA000.
    code = uint16_t((rng() & 0xFFFF) >> (16 - count) << (16 - count));
  }
  return codes;
}

// One writer serves all iterations, so a pass begins at whatever bit offset the previous one ended
// on, and the flush happens once, outside the timing.
void BM_PutBits(benchmark::State& state) {
  const auto codes = mixed_codes();
  uint64_t bits = 0;
  // Total bits of one pass, from which the byte rate is worked out, since the codes differ in
  // length.
  for (const auto& c : codes) bits += unsigned(c.first);
  std::FILE* null_out = std::fopen("/dev/null", "wb");
  auto sink = std::make_unique<ByteSink>(null_out);
  BitWriter writer{sink.get()};
  for (auto _ : state) {
    for (const auto& [count, code] : codes) put_bits(writer, count, code);
  }
  flush_bits(writer);
  // The writer points to the sink and the sink was given the file, so they are finished in that
  // order: flush, destroy, close.
  sink.reset();
  std::fclose(null_out);
  state.SetBytesProcessed(int64_t(state.iterations() * bits / 8));
  state.SetItemsProcessed(int64_t(state.iterations() * codes.size()));
}

// The same codes through the compressor's writer, right-aligned.
void BM_PutBitsWide(benchmark::State& state) {
  const auto codes = mixed_codes();
  std::vector<std::pair<unsigned, uint64_t>> wide;
  uint64_t bits = 0;
  for (const auto& [count, code] : codes) {
    // Moves the code's bits to the bottom, as this writer takes them: 0xA000 with count 3 becomes
    // 5. Doing it here keeps the conversion out of the timed loop.
    wide.emplace_back(unsigned(count), uint64_t(code >> (16 - count)));
    bits += unsigned(count);
  }
  std::FILE* null_out = std::fopen("/dev/null", "wb");
  auto sink = std::make_unique<ByteSink>(null_out);
  WideBitWriter writer{sink.get()};
  for (auto _ : state) {
    // This put_bits overload takes the value before the count, the reverse of the BitWriter one.
    for (const auto& [count, value] : wide) put_bits(writer, value, count);
  }
  flush_bits(writer);
  sink.reset();
  std::fclose(null_out);
  state.SetBytesProcessed(int64_t(state.iterations() * bits / 8));
  state.SetItemsProcessed(int64_t(state.iterations() * codes.size()));
}

// Reads a whole random stream through a fresh reader per iteration.
template <bool kBytes>
void BM_Get(benchmark::State& state) {
  Bytes data = random_bytes(kStreamBytes, 3);
  for (auto _ : state) {
    // Each pass uses the stream up, so it is reopened; opening it and allocating the source are
    // part of the measured time, spread over 1 MiB of reads.
    std::FILE* in = fmemopen(data.data(), data.size(), "rb");
    auto source = std::make_unique<ByteSource>(in);
    BitReader reader{source.get()};
    unsigned sum = 0;
    if constexpr (kBytes) {
      for (std::size_t i = 0; i < kStreamBytes; ++i) sum += unsigned(get_byte(reader));
    } else {
      // Eight single-bit reads per byte cover the same 1 MiB as the byte variant, so the two byte
      // rates compare directly.
      for (std::size_t i = 0; i < kStreamBytes * 8; ++i) sum += unsigned(get_bit(reader));
    }
    // Using the sum keeps the compiler from dropping the reads as dead code.
    benchmark::DoNotOptimize(sum);
    std::fclose(in);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kStreamBytes));
}

}  // namespace

// These cases make their own data, so each is registered once and not per input.
void register_bit_stream() {
  benchmark::RegisterBenchmark("BitWriter/put_bits mixed lengths", BM_PutBits);
  benchmark::RegisterBenchmark("WideBitWriter/put_bits mixed lengths", BM_PutBitsWide);
  benchmark::RegisterBenchmark("BitReader/get_bit", BM_Get<false>);
  benchmark::RegisterBenchmark("BitReader/get_byte", BM_Get<true>);
}

}  // namespace qk::bench
