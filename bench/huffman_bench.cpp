// The adaptive Huffman model on the symbol sequence that the compressor
// really codes for each input (literals and match lengths in their order).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench_data.h"
#include "container/bit_stream.h"
#include "container/byte_stream.h"
#include "entropy/huffman.h"
#include "support/plain_huffman.h"

namespace qk::bench {

namespace {

// Encoding includes the update that follows every symbol, into a Writer
// (the plain BitWriter or the compressor's WideBitWriter) that discards it.
template <class Model, class Writer, class Init, class Encode>
void run_encoder(benchmark::State& state, const Input* input, Init init, Encode encode) {
  const auto& symbols = symbols_of(*input);
  std::FILE* null_out = std::fopen("/dev/null", "wb");
  auto sink = std::make_unique<ByteSink>(null_out);
  auto model = std::make_unique<Model>();
  for (auto _ : state) {
    Writer writer{sink.get()};
    init(*model);
    for (const uint16_t s : symbols) encode(*model, writer, s);
    flush_bits(writer);
  }
  sink.reset();
  std::fclose(null_out);
  state.SetItemsProcessed(int64_t(state.iterations() * symbols.size()));
}

// The plain model's encoder.
template <class Writer>
void BM_HuffEncode(benchmark::State& state, const Input* input) {
  run_encoder<HuffModel, Writer>(state, input, huff_init,
                                 [](HuffModel& m, Writer& w, int s) { huff_encode(m, w, s); });
}

// The compressor's encoder: the model with the expander's table, whose top
// levels the walk up climbs by places.
void BM_HuffEncodePlaced(benchmark::State& state, const Input* input) {
  run_encoder<HuffDecoder, WideBitWriter>(state, input, huff_decoder_init,
                                          [](HuffDecoder& d, WideBitWriter& w, int s) {
                                            const HuffBits c = huff_encode_placed(d, s);
                                            put_bits(w, c.value, c.length);
                                          });
}

// The input's symbols as one coded stream, for the decoders.
Bytes coded_stream(const std::vector<uint16_t>& symbols) {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* mem = open_memstream(&buf, &len);
  {
    ByteSink sink(mem);
    BitWriter writer{&sink};
    HuffModel model;
    huff_init(model);
    for (const uint16_t s : symbols) huff_encode(model, writer, s);
    flush_bits(writer);
    sink.flush();
  }
  std::fclose(mem);
  Bytes stream(buf, buf + len);
  std::free(buf);
  return stream;
}

// Decoding includes the update as well; the stream holds the symbols alone.
void BM_HuffDecode(benchmark::State& state, const Input* input) {
  const auto& symbols = symbols_of(*input);
  Bytes stream = coded_stream(symbols);
  auto model = std::make_unique<HuffModel>();
  for (auto _ : state) {
    std::FILE* in = fmemopen(stream.data(), stream.size(), "rb");
    auto source = std::make_unique<ByteSource>(in);
    BitReader reader{source.get()};
    huff_init(*model);
    unsigned sum = 0;
    for (std::size_t i = 0; i < symbols.size(); ++i) sum += unsigned(huff_decode(*model, reader));
    benchmark::DoNotOptimize(sum);
    std::fclose(in);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * symbols.size()));
}

// The expander's decoder: one 64-bit window per symbol, its table kept in
// step with the tree.
void BM_HuffDecodeWindow(benchmark::State& state, const Input* input) {
  const auto& symbols = symbols_of(*input);
  Bytes stream = coded_stream(symbols);
  stream.resize(stream.size() + 8);  // the last window reads zero bytes
  auto d = std::make_unique<HuffDecoder>();
  for (auto _ : state) {
    huff_decoder_init(*d);
    std::size_t bit = 0;
    unsigned sum = 0;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      const uint64_t window = load_be64(stream.data() + bit / 8);
      unsigned used = 0;
      sum += unsigned(huff_decode_bits(*d, window << (bit % 8), used));
      bit += used;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * symbols.size()));
}

void BM_HuffUpdate(benchmark::State& state, const Input* input) {
  const auto& symbols = symbols_of(*input);
  auto model = std::make_unique<HuffModel>();
  for (auto _ : state) {
    huff_init(*model);
    for (const uint16_t s : symbols) huff_update(*model, s);
    benchmark::DoNotOptimize(model->weight[ROOT_NODE]);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * symbols.size()));
}

}  // namespace

void register_huffman() {
  for (const Input& in : inputs()) {
    benchmark::RegisterBenchmark(("Huffman/encode/" + in.name).c_str(), BM_HuffEncode<BitWriter>, &in);
    benchmark::RegisterBenchmark(("Huffman/encode_wide/" + in.name).c_str(),
                                 BM_HuffEncode<WideBitWriter>, &in);
    benchmark::RegisterBenchmark(("Huffman/encode_placed/" + in.name).c_str(), BM_HuffEncodePlaced, &in);
    benchmark::RegisterBenchmark(("Huffman/decode/" + in.name).c_str(), BM_HuffDecode, &in);
    benchmark::RegisterBenchmark(("Huffman/decode_window/" + in.name).c_str(), BM_HuffDecodeWindow, &in);
    benchmark::RegisterBenchmark(("Huffman/update/" + in.name).c_str(), BM_HuffUpdate, &in);
  }
}

}  // namespace qk::bench
