// Whole-file cases of the compressor: the items it chooses (read back with
// the codec's own model), the file's bytes and size, and its console text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "reference_codec.h"
#include "support/stream_tools.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

std::string report(std::size_t in, std::size_t out, const char* ratio) {
  return "input: " + std::to_string(in) + " bytes" + std::string(30, ' ') + "\n" +
         "output: " + std::to_string(out) + " bytes\n" + "output/input: " + ratio + "\n";
}

Bytes repeat(const std::string& s, int times) {
  Bytes b;
  for (int i = 0; i < times; ++i) b.insert(b.end(), s.begin(), s.end());
  return b;
}

TEST(CompressCases, ItemsBytesAndConsole) {
  const struct {
    const char* name;
    Bytes input;
    std::vector<Item> items;
    std::size_t file_size;
    const char* progress;
    const char* ratio;
    Bytes exact;  // the whole file, where it is known bit for bit
  } kCases[] = {
      {"four spaces: one match into the initial spaces", to_bytes("    "), {match(4, 0)}, 11,
       "4 / 4\r", "0.750", {'Q', 'A', 'V', '0', 4, 0, 0, 0, 0x8D, 0x00, 0x00}},
      {"abcd: four literals", to_bytes("abcd"),
       {literal('a'), literal('b'), literal('c'), literal('d')}, 13, "4 / 4\r", "1.250", {}},
      {"four a: a literal, then a match over its own output", to_bytes("aaaa"),
       {literal('a'), match(3, 0)}, 12, "4 / 4\r", "1.000", {}},
      // 8 + 9 bits for the match, 8 for x, whose leaf the first update left alone.
      {"four spaces and x", to_bytes("    x"), {match(4, 0), literal('x')}, 12, "5 / 5\r",
       "0.800", {}},
      // The spaces before the first byte were inserted nearest first, and each
      // full match displaced the node before it: the one met is 3976.
      {"200 spaces", Bytes(200, ' '), {match(60, 59), match(60, 0), match(60, 0), match(20, 0)},
       17, "120 / 200\r", "0.045", {}},
      // All 60 bytes are read before coding; the key at 4038 ends in the
      // mirror's zero bytes, so the match found is 58 long, all that is left.
      {"exactly 60 bytes", repeat("ab", 30), {literal('a'), literal('b'), match(58, 1)}, 13,
       "60 / 60\r", "0.083", {}},
      // Bytes past the end of a short input stay zero and take part in the
      // search; the clamp keeps the last match inside the input.
      {"a short input whose match is clamped", to_bytes("xyzxyzxyz"),
       {literal('x'), literal('y'), literal('z'), match(6, 2)}, 14, "9 / 9\r", "0.667", {}},
      // The signature anywhere but at the start is just data.
      {"the signature later in the input", to_bytes("xQAV0QAV0"),
       {literal('x'), literal('Q'), literal('A'), literal('V'), literal('0'), match(4, 3)}, 16,
       "9 / 9\r", "0.889", {}},
      {"zero bytes in the first four", Bytes(4, 0x00), {literal(0), match(3, 0)}, 12, "4 / 4\r",
       "1.000", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunResult r = compress_buffer(c.input);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.out.size(), c.file_size);
    EXPECT_EQ(describe(decode_items(r.out)), describe(c.items));
    EXPECT_EQ(r.console, c.progress + report(c.input.size(), c.file_size - HEADER_SIZE, c.ratio));
    if (!c.exact.empty()) {
      EXPECT_EQ(r.out, c.exact);
    }
    ASSERT_GE(r.out.size(), std::size_t(HEADER_SIZE));
    EXPECT_EQ(Bytes(r.out.begin(), r.out.begin() + 4), to_bytes("QAV0"));
    EXPECT_EQ(load_le32(r.out.data() + 4), c.input.size());
    EXPECT_EQ(r.out, qkref::ref_compress(c.input).file) << "the reference codec disagrees";
    // The items are the whole file: encoding them again gives the same stream.
    EXPECT_EQ(encode_items(c.items).bytes(), Bytes(r.out.begin() + HEADER_SIZE, r.out.end()));
  }
}

// An empty input and one of 1 to 3 bytes cannot be read as four bytes; an
// input that begins with the signature is refused.  Nothing is written.
TEST(CompressCases, RefusedInputsWriteNothing) {
  const struct {
    const char* name;
    Bytes input;
    int status;
    const char* message;
  } kCases[] = {
      {"empty", {}, 255, "Unable to read"},
      {"one byte", to_bytes("a"), 255, "Unable to read"},
      {"two bytes", to_bytes("ab"), 255, "Unable to read"},
      {"three bytes", to_bytes("QAV"), 255, "Unable to read"},
      {"the signature alone", to_bytes("QAV0"), 1, "Ce fichier est deja compress\x82 par QAV."},
      {"the signature and more", to_bytes("QAV0 and more"), 1,
       "Ce fichier est deja compress\x82 par QAV."},
      {"a compressed file", {'Q', 'A', 'V', '0', 4, 0, 0, 0, 0x8D, 0, 0}, 1,
       "Ce fichier est deja compress\x82 par QAV."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunResult r = compress_buffer(c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error, c.message);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.console, "");
  }
}

// Near misses of the signature are compressed.
TEST(CompressCases, OnlyTheExactSignatureIsRefused) {
  for (const char* start : {"QAV1", "qav0", "QAV\0", "AV0Q", " QAV"}) {
    SCOPED_TRACE(start);
    const Bytes input = to_bytes(std::string(start, 4) + "data");
    const RunResult r = compress_buffer(input);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(expand_buffer(r.out).out, input);
  }
}

// Progress lines: one after the first step, then one in the step that first
// passes each multiple of 1024; a step reads at most 60 bytes.
TEST(CompressCases, ProgressLines) {
  Bytes input;
  for (int i = 0; i < 3000; ++i) input.push_back(uint8_t(i * 7919 % 251));
  const RunResult r = compress_buffer(input);
  ASSERT_EQ(r.status, 0) << r.error;
  // Step by step: which input count each item's step ends with.
  const std::vector<Item> items = decode_items(r.out);
  std::string expected;
  std::size_t read = MAX_MATCH, next_report = 0;
  for (const Item& it : items) {
    read = std::min(read + std::size_t(it.length), input.size());
    if (read > next_report) {
      expected += std::to_string(read) + " / 3000\r";
      next_report += REPORT_STEP;
    }
  }
  EXPECT_EQ(r.console.substr(0, expected.size()), expected);
  EXPECT_EQ(r.console.substr(expected.size(), 7), "input: ");
  EXPECT_EQ(std::count(r.console.begin(), r.console.end(), '\r'), 3);
}

}  // namespace
}  // namespace qk::test
