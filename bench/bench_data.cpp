/*
 * Supplies the benchmarks with repeatable inputs and with what the codec makes of them.
 * Compression and expansion share one helper that wraps byte vectors in stdio memory streams. The
 * coder's symbol sequence is recovered by compressing an input and decoding the result again. The
 * input list and the symbol sequences are built on first use and kept in function-local statics,
 * so later calls return references to the same objects.
 */
#include "bench_data.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

#include "codec/codec.h"
#include "parallel/compressor.h"
#include "container/byte_stream.h"
#include "container/format.h"
#include "entropy/huffman.h"
#include "entropy/position_code.h"
#include "support/plain_huffman.h"
#include "support/plain_position_code.h"

namespace qk::bench {

namespace {

Bytes read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Words of skewed frequency, so that matches and literals mix as in prose.
Bytes generated_text(std::size_t n) {
  static const char* const kWords[] = {
      "the ",   "of ",      "and ",      "a ",       "to ",     "in ",     "is ",
      "that ",  "it ",      "was ",      "for ",     "on ",     "with ",   "as ",
      "he ",    "compress", "window ",   "search ",  "tree ",   "match ",  "offset ",
      "code ",  "length ",  "literal ",  "symbol ",  "weight ", "node ",   "\n",
      "Huffman ", "ring ",  "position ", "adaptive ", "stream ", "bytes ", ", "};
  constexpr std::size_t kCount = sizeof kWords / sizeof kWords[0];
  std::mt19937 rng(12345);
  // Draw k has probability 0.15 * 0.85^k, so early words dominate; the modulo wraps rare draws
  // past the table, 35 becoming index 0.
  std::geometric_distribution<std::size_t> pick(0.15);
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    const char* w = kWords[pick(rng) % kCount];
    // The size test inside the word cuts the last one short, so the result is exactly n bytes.
    for (; *w && out.size() < n; ++w) out.push_back(uint8_t(*w));
  }
  return out;
}

// Runs op from an in-memory input into a growing in-memory output.
Bytes run_in_memory(void (*op)(std::FILE*, std::FILE*, std::FILE*), const Bytes& data) {
  // fmemopen takes a non-const pointer, but mode "rb" only reads through it.
  std::FILE* in = fmemopen(const_cast<uint8_t*>(data.data()), data.size(), "rb");
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  if (!in || !out) throw std::runtime_error("cannot open memory streams");
  try {
    op(in, out, nullptr);
  } catch (...) {
    std::fclose(in);
    std::fclose(out);
    std::free(buf);
    throw;
  }
  // open_memstream settles buf and len only on a flush or close, so the close must come before the
  // copy, and the buffer is then the caller's to free.
  std::fclose(in);
  std::fclose(out);
  Bytes r(buf, buf + len);
  std::free(buf);
  return r;
}

}  // namespace

Bytes random_bytes(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  // Takes the top 8 bits of one 32-bit draw per byte; equal n and seed give equal bytes.
  for (auto& b : out) b = uint8_t(rng() >> 24);
  return out;
}

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = [] {
    std::vector<Input> v;
    const auto corpus = std::filesystem::path(QK_SOURCE_DIR) / ".." / "shared" / "corpus";
    for (const char* name : {"calgary/book1", "canterbury/kennedy.xls", "canterbury/ptt5"}) {
      // The error_code overload makes a file that cannot be examined count as absent instead of
      // throwing.
      std::error_code ec;
      if (std::filesystem::is_regular_file(corpus / name, ec)) v.push_back({name, read_file(corpus / name)});
    }
    // One corpus file found is enough to leave the generated text out.
    if (v.empty()) {
      std::fprintf(stderr, "corpus not found at %s: generated text stands in for its files\n",
                   corpus.string().c_str());
      v.push_back({"generated text", generated_text(1 << 20)});
    }
    v.push_back({"random", random_bytes(1 << 20, 7)});
    return v;
  }();
  return all;
}

Bytes compress_in_memory(const Bytes& data) { return run_in_memory(compress_streams, data); }
Bytes expand_in_memory(const Bytes& packed) { return run_in_memory(expand_streams, packed); }

// The cache is keyed by the address of the Input, not its contents, so pass elements of inputs(),
// which stay in place. References into a std::map survive later insertions, so earlier results
// remain valid.
const std::vector<uint16_t>& symbols_of(const Input& input) {
  static std::map<const Input*, std::vector<uint16_t>> found;
  if (const auto it = found.find(&input); it != found.end()) return it->second;
  const Bytes packed = compress_in_memory(input.data);
  std::FILE* f = fmemopen(const_cast<uint8_t*>(packed.data() + HEADER_SIZE), packed.size() - HEADER_SIZE, "rb");
  auto source = std::make_unique<ByteSource>(f);
  BitReader reader{source.get()};
  auto model = std::make_unique<HuffModel>();
  huff_init(*model);
  std::vector<uint16_t>& symbols = found[&input];
  // The loop ends by expanded size: with size 10, two literals and a match of 8 take done through
  // 1, 2 and 10.
  const uint32_t size = load_le32(packed.data() + 4);
  for (uint32_t done = 0; done < size;) {
    const int s = huff_decode(*model, reader);
    symbols.push_back(uint16_t(s));
    if (s < FIRST_LENGTH_SYMBOL) {
      done += 1;
    } else {
      // The position's value is not needed, but its bits must be consumed or the next symbol would
      // be decoded from the wrong place.
      get_position(reader);
      // FIRST_LENGTH_SYMBOL itself stands for a match of 3 bytes, and each symbol above it for one
      // more.
      done += uint32_t(s - (FIRST_LENGTH_SYMBOL - 3));
    }
  }
  std::fclose(f);
  return symbols;
}

}  // namespace qk::bench
