// Generated inputs of many shapes: each one compresses to exactly the bytes
// and console text of the reference codec, its items never reach past the
// input's end, and it expands back to itself with the reference's console
// text.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "reference_codec.h"
#include "support/stream_tools.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

struct Input {
  std::string name;
  Bytes bytes;
};

Bytes random_bytes(std::size_t n, uint32_t seed, unsigned alphabet = 256, uint8_t first = 0) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(first + rng() % alphabet);
  return b;
}

Bytes periodic(std::size_t period, std::size_t n, uint32_t seed) {
  const Bytes block = random_bytes(period, seed);
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = block[i % period];
  return b;
}

Bytes runs(std::size_t n, uint32_t seed, unsigned max_run) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) b.insert(b.end(), 1 + rng() % max_run, uint8_t(rng()));
  b.resize(n);
  return b;
}

// Words in a random order, like text: repeats at every distance.
Bytes words(std::size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the ", "of ", "compression ", "window ", "tree ",
                                       "a ", "match ", "literal\n", "and ", "Huffman ",
                                       "offset ", "is ", "to ", "bytes, ", "4096 "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const std::string w = kWords[rng() % std::size(kWords)];
    b.insert(b.end(), w.begin(), w.end());
  }
  b.resize(n);
  return b;
}

// Counting data: keys that sort past the end of their tree again and again.
Bytes counters(std::size_t n, bool down) {
  Bytes b;
  for (uint32_t i = 0; b.size() < n; ++i) {
    const uint32_t v = down ? 0x40000000u - 3 * i : 5 * i;
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (24 - 8 * k)));
  }
  b.resize(n);
  return b;
}

Bytes counting_lines(std::size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += std::to_string(1000000 + 7 * i) + "\n";
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// Fixed records with a 16-bit counter, as in a spreadsheet's rows.
Bytes records(std::size_t n) {
  static const uint8_t kRow[] = {0, 0, 3, 3, 0, 1, 5, 0, 9, 0, 0x42, 0};
  Bytes b;
  for (uint32_t i = 0; b.size() < n; ++i) {
    b.insert(b.end(), std::begin(kRow), std::end(kRow));
    b.push_back(uint8_t(i));
    b.push_back(uint8_t(i >> 8));
  }
  b.resize(n);
  return b;
}

std::vector<Input> generated_inputs() {
  std::vector<Input> v = {
      {"random 100000", random_bytes(100000, 1)},
      {"random high bytes 20000", random_bytes(20000, 2, 128, 0x80)},
      {"zeros 70000", Bytes(70000, 0)},
      {"spaces 10000", Bytes(10000, ' ')},
      {"0xFF 5000", Bytes(5000, 0xFF)},
      {"runs up to 8", runs(60000, 3, 8)},
      {"runs up to 300", runs(100000, 4, 300)},
      {"two letters", random_bytes(50000, 5, 2, 'a')},
      {"three letters", random_bytes(50000, 6, 3, 'x')},
      {"four letters", random_bytes(80000, 7, 4, 'A')},
      {"words", words(150000, 8)},
      {"every byte value in turn", periodic(256, 30000, 9)},
      {"counters counting up", counters(120000, false)},
      {"counters counting down", counters(120000, true)},
      {"counting lines", counting_lines(100000)},
      {"records with a counter", records(150000)},
  };
  // Periods at the window's edge: a repeat just within reach, or just not.
  for (const std::size_t period : {59, 60, 61, 4035, 4036, 4090, 4095, 4096, 4097, 4100}) {
    v.push_back({"period " + std::to_string(period), periodic(period, 5 * period + 17, uint32_t(period))});
    v.push_back({"period " + std::to_string(period) + " of words",
                 [&] {
                   const Bytes block = words(period, uint32_t(period));
                   Bytes b;
                   while (b.size() < 4 * period + 99) b.insert(b.end(), block.begin(), block.end());
                   return b;
                 }()});
  }
  for (std::size_t n = 4; n <= 130; ++n) {
    v.push_back({"words of size " + std::to_string(n), words(n, uint32_t(n))});
    v.push_back({"random of size " + std::to_string(n), random_bytes(n, uint32_t(n))});
  }
  for (std::size_t n = 4030; n <= 4160; n += 3) {
    v.push_back({"words of size " + std::to_string(n), words(n, uint32_t(n))});
    v.push_back({"four letters of size " + std::to_string(n), random_bytes(n, uint32_t(n), 4, 'a')});
  }
  return v;
}

TEST(RoundTrip, GeneratedInputsAgreeWithTheReference) {
  for (const Input& in : generated_inputs()) {
    SCOPED_TRACE(in.name);
    const RunResult c = compress_buffer(in.bytes);
    ASSERT_EQ(c.status, 0) << c.error;
    const qkref::RefResult rc = qkref::ref_compress(in.bytes);
    EXPECT_TRUE(c.out == rc.file) << "compressed bytes differ from the reference's";
    EXPECT_EQ(c.console, rc.console);

    std::size_t covered = 0;
    for (const Item& it : decode_items(c.out)) covered += std::size_t(it.length);
    EXPECT_EQ(covered, in.bytes.size()) << "the items do not end with the input";

    const RunResult e = expand_buffer(c.out);
    ASSERT_EQ(e.status, 0) << e.error;
    EXPECT_TRUE(e.out == in.bytes) << "expanded bytes differ from the input";
    const qkref::RefResult re = qkref::ref_expand(c.out);
    EXPECT_EQ(e.console, re.console);
  }
}

// Damaged compressed files, against the reference, which reads them
// literally (zero bits past the end, the whole of a last match): where a
// consumed bit lay past the end, the expander fails as truncated with a
// prefix of the reference's output; where only the last match ran past the
// stored size, it fails as damaged with exactly the stored size; otherwise
// both agree in every byte.
TEST(RoundTrip, DamagedFilesDepartFromTheReferenceOnlyWhereMended) {
  std::mt19937 rng(29);
  std::vector<Bytes> files;
  for (const Bytes& input : {words(3000, 1), random_bytes(2000, 2), runs(5000, 3, 50)}) {
    const Bytes good = compress_buffer(input).out;
    for (std::size_t cut = HEADER_SIZE; cut < good.size(); cut += 1 + rng() % 97)
      files.push_back(Bytes(good.begin(), good.begin() + std::ptrdiff_t(cut)));
    for (int i = 0; i < 30; ++i) {
      Bytes flipped = good;
      flipped[HEADER_SIZE + rng() % (good.size() - HEADER_SIZE)] ^= uint8_t(1 + rng() % 255);
      files.push_back(flipped);
      Bytes resized = good;
      store_le32(resized.data() + 4, uint32_t(rng() % (input.size() + 200)));
      files.push_back(resized);
    }
  }
  for (int i = 0; i < 200; ++i) {
    Bytes junk = random_bytes(HEADER_SIZE + rng() % 300, rng());
    store_le32(junk.data() + 4, uint32_t(1 + rng() % 5000));
    files.push_back(junk);
  }
  int truncated = 0, damaged = 0, same = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    const RunResult e = expand_buffer(files[i]);
    const qkref::RefResult re = qkref::ref_expand(files[i]);
    ASSERT_EQ(re.status, 0);
    const uint32_t size = load_le32(files[i].data() + 4);
    if (re.read_past_end) {
      ++truncated;
      EXPECT_EQ(e.error, "Compressed file is truncated");
      EXPECT_LE(e.out.size(), re.file.size());
      EXPECT_TRUE(std::equal(e.out.begin(), e.out.end(), re.file.begin()));
      EXPECT_EQ(re.console.substr(0, e.console.size()), e.console);
    } else if (re.overran_size) {
      ++damaged;
      EXPECT_EQ(e.error, "Compressed file is damaged");
      EXPECT_TRUE(e.out == Bytes(re.file.begin(), re.file.begin() + size));
      EXPECT_EQ(re.console.substr(0, e.console.size()), e.console);
    } else {
      ++same;
      EXPECT_EQ(e.status, 0) << e.error;
      EXPECT_TRUE(e.out == re.file);
      EXPECT_EQ(e.console, re.console);
    }
    EXPECT_EQ(e.status, re.read_past_end || re.overran_size ? 255 : 0);
  }
  // Every kind of outcome was met.
  EXPECT_GT(truncated, 10);
  EXPECT_GT(damaged, 10);
  EXPECT_GT(same, 10);
}

// Inputs that cannot be compressed fail the same way in both builds.
TEST(RoundTrip, RefusedInputsAgreeWithTheReference) {
  for (const Bytes& in : {Bytes{}, to_bytes("a"), to_bytes("ab"), to_bytes("abc"),
                          to_bytes("QAV0"), to_bytes("QAV0xyz")}) {
    SCOPED_TRACE(testing::PrintToString(in));
    const RunResult c = compress_buffer(in);
    const qkref::RefResult rc = qkref::ref_compress(in);
    EXPECT_EQ(c.status, rc.status);
    EXPECT_EQ(c.out, rc.file);
    // The program prints the message the codec reports; the signature's
    // message has no line break before it.
    const std::string printed = c.status == 1 ? c.error + "\n" : "\n" + c.error + "\n";
    EXPECT_EQ(c.console + printed, rc.console);
  }
}

}  // namespace
}  // namespace qk::test
