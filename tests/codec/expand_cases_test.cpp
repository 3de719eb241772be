// The expander on hand-built files: every field of the stream written out,
// the output bytes, the console text and the failure.
#include <gtest/gtest.h>

#include <random>

#include "support/stream_tools.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

const char* const kTruncated = "Compressed file is truncated";
const char* const kDamaged = "Compressed file is damaged";

// The file of four spaces, written field by field.
Bytes four_spaces_file(const Bytes& signature = to_bytes("QAV0")) {
  Bytes file = signature;
  const Bytes size = {0x04, 0x00, 0x00, 0x00};  // original size 4, low byte first
  append(file, size);
  const Bytes stream = BitString()
                           .bits("10001101")  // symbol 257, length 4: its initial code
                           .bits("000")       // offset 0: upper six bits' code
                           .bits("000000")    // offset 0: lower six bits
                           .bytes();          // seven zero bits complete the last byte
  append(file, stream);
  return file;
}

Bytes with(Bytes a, const Bytes& b) {
  append(a, b);
  return a;
}

// Items coded from a fresh model, behind a header that claims `size`.
Bytes items_file(uint32_t size, const std::vector<Item>& items) {
  return compressed_file(size, encode_items(items).bytes());
}

std::vector<Item> repeated(int times, Item it) { return std::vector<Item>(std::size_t(times), it); }
std::vector<Item> operator+(std::vector<Item> a, const std::vector<Item>& b) {
  for (const Item& it : b) a.push_back(it);
  return a;
}

TEST(ExpandCases, HandBuiltFiles) {
  std::mt19937 rng(1);
  std::vector<Item> literals_3000;
  for (int i = 0; i < 3000; ++i) literals_3000.push_back(literal(uint8_t(rng())));
  const struct {
    const char* name;
    Bytes file;
    Bytes out;
    std::string console;
  } kCases[] = {
      {"four spaces: the last item also prints a line", four_spaces_file(), to_bytes("    "),
       "4 / 4\r4 / 4\r"},
      {"size 0: header alone", compressed_file(0, {}), {}, ""},
      {"size 0: what follows is never read", compressed_file(0, {0xFF, 0x12}), {}, ""},
      {"3000 literals", items_file(3000, literals_3000), items_output(literals_3000),
       "1 / 3000\r1025 / 3000\r2049 / 3000\r3000 / 3000\r"},
      // 1 + 17 * 60 + 3 = 1024: not above 1024, so the line waits one item.
      {"an item that ends at 1024 prints no line",
       items_file(1025, std::vector<Item>{literal('a')} + repeated(17, match(60, 0)) +
                            std::vector<Item>{match(3, 0), literal('b')}),
       with(Bytes(1024, 'a'), to_bytes("b")), "1 / 1025\r1025 / 1025\r1025 / 1025\r"},
      {"a literal and a match of 60 at offset 0", items_file(61, {literal('x'), match(60, 0)}),
       Bytes(61, 'x'), "1 / 61\r61 / 61\r"},
      // The ring starts as 60 zero bytes, just behind the first position,
      // then 4036 spaces.
      {"first match at offset 4095: zeros", items_file(3, {match(3, 4095)}), Bytes(3, 0),
       "3 / 3\r3 / 3\r"},
      {"first match at offset 4094: zeros", items_file(5, {match(5, 4094)}), Bytes(5, 0),
       "5 / 5\r5 / 5\r"},
      {"first match at offset 0: spaces", items_file(3, {match(3, 0)}), to_bytes("   "),
       "3 / 3\r3 / 3\r"},
      {"offset 4035 is the farthest space", items_file(3, {match(3, 4035)}), to_bytes("   "),
       "3 / 3\r3 / 3\r"},
      {"offset 4036: the last zero byte, then spaces", items_file(3, {match(3, 4036)}),
       {0x00, ' ', ' '}, "3 / 3\r3 / 3\r"},
      {"a match across the zeros into the spaces", items_file(60, {match(60, 4059)}),
       with(Bytes(24, 0), Bytes(36, ' ')), "60 / 60\r60 / 60\r"},
      {"other first four bytes", four_spaces_file(to_bytes("ABCD")), to_bytes("    "),
       "4 / 4\r4 / 4\r"},
      {"zero first four bytes", four_spaces_file(Bytes(4, 0)), to_bytes("    "), "4 / 4\r4 / 4\r"},
      {"bytes appended", with(four_spaces_file(), to_bytes("appended junk")), to_bytes("    "),
       "4 / 4\r4 / 4\r"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunResult r = expand_buffer(c.file);
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.console, c.console);
  }
}

// A file shorter than its header cannot be read; one whose items need bits
// past its end is truncated and keeps only the bytes decoded from real bits;
// one whose last match runs past the stored size is damaged and holds no
// byte beyond that size.
TEST(ExpandCases, FailuresAndWhatTheyLeave) {
  const Bytes two_literals = encode_items({literal('a'), literal('b')}).bytes();  // 18 bits
  const Bytes four_spaces = four_spaces_file();
  const Bytes match_cut = Bytes(four_spaces.begin() + HEADER_SIZE, four_spaces.end() - 1);
  const struct {
    const char* name;
    Bytes file;
    int status;
    std::string error;
    Bytes out;
  } kCases[] = {
      {"empty file", {}, 255, "Unable to read", {}},
      {"signature only", to_bytes("QAV0"), 255, "Unable to read", {}},
      {"seven bytes", {'Q', 'A', 'V', '0', 4, 0, 0}, 255, "Unable to read", {}},
      {"header and nothing more", compressed_file(4, {}), 255, kTruncated, {}},
      {"a size of 2^32 - 1 and no stream", compressed_file(0xFFFFFFFF, {}), 255, kTruncated, {}},
      // The third symbol starts in the padding and runs past the end.
      {"one item more than the stream holds", compressed_file(3, two_literals), 255, kTruncated,
       to_bytes("ab")},
      // 8 bits of symbol and 8 of the offset's 9.
      {"a match whose offset is cut off", compressed_file(4, match_cut), 255, kTruncated, {}},
      {"a match past the stored size", items_file(2, {match(3, 0)}), 255, kDamaged,
       to_bytes("  ")},
      {"the last of several items overruns", items_file(5, {literal('x'), literal('y'), match(4, 1)}),
       255, kDamaged, to_bytes("xyxy" "x")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunResult r = expand_buffer(c.file);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.out, c.out);
  }
}

// Every length at every kind of offset, in long random streams that cross
// the expander's input and output blocks, against the bytes the items stand
// for by the history rule alone.
TEST(ExpandCases, RandomItemStreams) {
  const struct {
    const char* name;
    int items;
    int literal_percent;
    unsigned max_offset;
  } kCases[] = {
      {"mostly near matches", 40000, 20, 64},
      {"matches anywhere in the ring", 40000, 30, 4095},
      {"mostly literals", 300000, 90, 4095},
      {"short distances that overlap", 20000, 10, 16},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(23);
    std::vector<Item> items;
    std::size_t size = 0;
    for (int i = 0; i < c.items; ++i) {
      if (int(rng() % 100) < c.literal_percent) {
        items.push_back(literal(uint8_t(rng())));
      } else {
        items.push_back(match(int(3 + rng() % 58), rng() % (c.max_offset + 1)));
      }
      size += std::size_t(items.back().length);
    }
    const Bytes file = compressed_file(uint32_t(size), encode_items(items).bytes());
    const RunResult r = expand_buffer(file);
    ASSERT_EQ(r.status, 0) << r.error;
    ASSERT_EQ(r.out.size(), size);
    EXPECT_TRUE(r.out == items_output(items)) << "output differs";
    const std::string last = std::to_string(size) + " / " + std::to_string(size) + "\r";
    EXPECT_EQ(r.console.substr(r.console.size() - last.size()), last);
  }
}

// Literal counts in Fibonacci-like ratios give the other symbols codes of 17
// and 18 bits; a file that then uses them, literals and lengths alike,
// expands to its bytes.
TEST(ExpandCases, CodesLongerThanSixteenBits) {
  std::vector<Item> items;
  int w[10] = {0, 200, 310};
  for (int k = 3; k <= 9; ++k) w[k] = w[k - 1] + w[k - 2];
  for (int k = 1; k <= 9; ++k)
    for (int i = 0; i < w[k] - 1; ++i) items.push_back(literal(uint8_t(200 + k - 1)));
  for (int s = 0; s < 200; s += 3) items.push_back(literal(uint8_t(s)));
  for (int len = 3; len <= 60; len += 5) items.push_back(match(len, unsigned(len * 61)));
  std::size_t size = 0;
  for (const Item& it : items) size += std::size_t(it.length);
  const RunResult r = expand_buffer(compressed_file(uint32_t(size), encode_items(items).bytes()));
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_TRUE(r.out == items_output(items));
}

}  // namespace
}  // namespace qk::test
