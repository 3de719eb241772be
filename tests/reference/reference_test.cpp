// Checks of the reference codec against hand-worked files, and its round trip
// over small made-up inputs and the shared corpus.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "reference_codec.h"

namespace {

using qkref::ref_compress;
using qkref::ref_expand;
using qkref::RefResult;
using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes header(uint32_t original_size) {
  return {'Q', 'A', 'V', '0', uint8_t(original_size), uint8_t(original_size >> 8),
          uint8_t(original_size >> 16), uint8_t(original_size >> 24)};
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The four spaces coded as one match: length 4 (10001101), offset 0 (000 000000).
const Bytes kFourSpacesFile = concat(header(4), {0x8D, 0x00, 0x00});

std::string report(uint32_t in, uint32_t out, const char* ratio) {
  return "input: " + std::to_string(in) + " bytes" + std::string(30, ' ') + "\n" +
         "output: " + std::to_string(out) + " bytes\n" + "output/input: " + ratio + "\n";
}

TEST(ReferenceCompress, WorkedExamples) {
  const struct {
    const char* name;
    Bytes input;
    size_t file_size;
    std::string progress;  // progress lines printed before the report
    const char* ratio;
    Bytes start;           // leading bytes of the file, worked out by hand
  } kCases[] = {
      {"four spaces: one match against the initial spaces", bytes_of("    "), 11, "4 / 4\r",
       "0.750", kFourSpacesFile},
      // 'a' (97) first, with its initial 9-bit code 111101101, root side first.
      {"abcd: four literals", bytes_of("abcd"), 13, "4 / 4\r", "1.250",
       concat(header(4), {0xF6})},
      {"aaaa: literal, then a self-overlapping match", bytes_of("aaaa"), 12, "4 / 4\r", "1.000",
       concat(header(4), {0xF6})},
      // Length 60 (11000101), then offset 59 (000 111011): the initial spaces were
      // inserted nearest first and each full match displaced the one before,
      // so the node met is the farthest, at 3976.
      {"200 spaces: matches 60, 60, 60, 20", Bytes(200, ' '), 17, "120 / 200\r", "0.045",
       concat(header(200), {0xC5, 0x1D})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RefResult r = ref_compress(c.input);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.file.size(), c.file_size);
    EXPECT_EQ(Bytes(r.file.begin(), r.file.begin() + ptrdiff_t(c.start.size())), c.start);
    EXPECT_EQ(r.console, c.progress + report(uint32_t(c.input.size()),
                                             uint32_t(c.file_size - 8), c.ratio));
  }
}

// Progress lines of both sides, where the items are known: "abcd" gives four
// literals and each full run of 60 spaces one match against the spaces before.
TEST(ReferenceCodec, ProgressLines) {
  const struct {
    const char* name;
    Bytes input;
    std::string compress_progress;  // before the report
    std::string expand_console;
  } kCases[] = {
      {"exactly the read-ahead: the loop reads nothing", Bytes(60, 'q'), "60 / 60\r",
       "1 / 60\r60 / 60\r"},
      // Compressor: 61..64, then +60 up to exactly 1024 (no line), then 1084.
      // Expander: 1..4, then +60 up to exactly 1024 (no line), then 1084 and 1104.
      {"a count of exactly 1024 prints no line", concat(bytes_of("abcd"), Bytes(1100, ' ')),
       "61 / 1104\r1084 / 1104\r", "1 / 1104\r1084 / 1104\r1104 / 1104\r"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RefResult packed = ref_compress(c.input);
    EXPECT_EQ(packed.console.substr(0, packed.console.find("input: ")), c.compress_progress);
    EXPECT_EQ(ref_expand(packed.file).console, c.expand_console);
  }
}

TEST(ReferenceCodec, RefusalsAndFatalErrors) {
  const struct {
    const char* name;
    bool compress;
    Bytes input;
    int status;
    std::string console;
  } kCases[] = {
      {"compress empty input", true, {}, 255, "\nUnable to read\n"},
      {"compress 3 bytes", true, bytes_of("abc"), 255, "\nUnable to read\n"},
      {"compress an already compressed file", true, kFourSpacesFile, 1,
       "Ce fichier est deja compress\x82 par QAV.\n"},
      {"expand 7 bytes", false, {'Q', 'A', 'V', '0', 0, 0, 0}, 255,
       "\nUnable to read\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RefResult r = c.compress ? ref_compress(c.input) : ref_expand(c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.console, c.console);
    EXPECT_TRUE(r.file.empty());
  }
}

TEST(ReferenceExpand, HandBuiltAndDamagedFiles) {
  Bytes other_signature = kFourSpacesFile;
  other_signature[0] = 'X';
  other_signature[3] = 0x00;
  const Bytes header_and_first_code_byte(kFourSpacesFile.begin(), kFourSpacesFile.begin() + 9);
  Bytes size_too_small = kFourSpacesFile;
  size_too_small[4] = 3;
  const struct {
    const char* name;
    Bytes input;
    Bytes output;
    std::string console;
    bool read_past_end;
    bool overran_size;
  } kCases[] = {
      {"header with size 0", header(0), {}, "", false, false},
      {"four spaces", kFourSpacesFile, bytes_of("    "), "4 / 4\r4 / 4\r", false, false},
      {"signature not tested", other_signature, bytes_of("    "), "4 / 4\r4 / 4\r", false,
       false},
      {"trailing bytes ignored", concat(kFourSpacesFile, {0xFF, 0xFF}), bytes_of("    "),
       "4 / 4\r4 / 4\r", false, false},
      {"truncated: the missing offset bits read as zeros", header_and_first_code_byte,
       bytes_of("    "), "4 / 4\r4 / 4\r", true, false},
      // Length 3 (10001100), offset 4095 (11111111 111111), two zero bits.
      {"first match, offset 4095: the zero bytes above the spaces",
       concat(header(3), {0x8C, 0xFF, 0xFC}), Bytes(3, 0x00), "3 / 3\r3 / 3\r", false, false},
      {"last match written whole", size_too_small, bytes_of("    "), "4 / 3\r4 / 3\r", false,
       true},
      // Zero bits read from the initial tree: 00000000 is the code of symbol 116.
      {"stream missing: read as zero bits", header(1), bytes_of("t"), "1 / 1\r1 / 1\r", true,
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RefResult r = ref_expand(c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.file, c.output);
    EXPECT_EQ(r.console, c.console);
    EXPECT_EQ(r.read_past_end, c.read_past_end);
    EXPECT_EQ(r.overran_size, c.overran_size);
  }
}

struct RoundTrip {
  RefResult packed;
  RefResult unpacked;
};

RoundTrip round_trip(const Bytes& input) {
  RoundTrip rt{ref_compress(input), {}};
  rt.unpacked = ref_expand(rt.packed.file);
  return rt;
}

// Checks that nothing was lost and that the expander saw a well-formed stream.
void expect_round_trip(const Bytes& input, const RoundTrip& rt) {
  ASSERT_EQ(rt.packed.status, 0) << rt.packed.console;
  ASSERT_GE(rt.packed.file.size(), 8u);
  EXPECT_EQ(rt.unpacked.status, 0);
  EXPECT_FALSE(rt.unpacked.read_past_end);
  EXPECT_FALSE(rt.unpacked.overran_size);
  EXPECT_TRUE(rt.unpacked.file == input) << "expanded " << rt.unpacked.file.size() << " of "
                                         << input.size() << " bytes, or different bytes";
  const std::string last_line =
      std::to_string(input.size()) + " / " + std::to_string(input.size()) + "\r";
  EXPECT_TRUE(rt.unpacked.console.ends_with(last_line));
}

TEST(ReferenceRoundTrip, MadeUpInputs) {
  Bytes all_values;
  for (int v = 0; v < 256; ++v) all_values.push_back(uint8_t(v));
  // Noise: mostly literals, enough to pass the model's halving point
  // (32,454 symbols) several times.
  Bytes noise;
  uint32_t x = 12345;
  for (int k = 0; k < 100000; ++k) {
    x = x * 1103515245u + 12345u;
    noise.push_back(uint8_t(x >> 24));
  }
  // Skewed noise: a few frequent symbols and many rare ones, so that code
  // lengths spread far apart and the tree is reordered often.
  Bytes skewed;
  for (int k = 0; k < 200000; ++k) {
    x = x * 1103515245u + 12345u;
    const uint32_t r = x >> 16;
    skewed.push_back(r % 64 == 0 ? uint8_t(r >> 8) : uint8_t("etaoin"[r % 6]));
  }
  Bytes text;
  for (int k = 0; k < 3000; ++k) text.push_back(uint8_t("the quick brown fox "[k % 20]));
  const struct {
    const char* name;
    Bytes input;
  } kCases[] = {
      {"four spaces then x", bytes_of("    x")},
      {"zero bytes, which the initial ring holds above the spaces", Bytes(70, 0x00)},
      {"59 bytes, less than the read-ahead", Bytes(all_values.begin(), all_values.begin() + 59)},
      {"60 bytes, exactly the read-ahead", Bytes(all_values.begin(), all_values.begin() + 60)},
      {"61 bytes", Bytes(all_values.begin(), all_values.begin() + 61)},
      {"signature later in the file", bytes_of("xQAV0QAV0")},
      {"every byte value", all_values},
      {"repeated text, past the ring's size", text},
      {"a run longer than the ring", Bytes(10000, 'z')},
      {"noise", noise},
      {"skewed noise", skewed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_round_trip(c.input, round_trip(c.input));
  }
}

TEST(ReferenceRoundTrip, SharedCorpus) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(QK_PROJECT_ROOT) / ".." / "shared" / "corpus";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus.string();
  struct Job {
    std::string path;
    Bytes input;
    std::future<RoundTrip> result;
  };
  std::vector<Job> jobs;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(input.size(), entry.file_size()) << entry.path().string();
    if (input.size() < 4) continue;  // refused by design
    jobs.push_back({entry.path().string(), std::move(input), {}});
  }
  // The calls share no state, so the files run side by side.
  for (Job& job : jobs)
    job.result = std::async(std::launch::async, round_trip, std::cref(job.input));
  for (Job& job : jobs) {
    SCOPED_TRACE(job.path);
    expect_round_trip(job.input, job.result.get());
  }
  EXPECT_FALSE(jobs.empty()) << "no file in " << corpus.string();
}

}  // namespace
