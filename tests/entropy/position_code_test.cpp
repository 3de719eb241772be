#include "entropy/position_code.h"

#include <gtest/gtest.h>

#include <random>

#include "support/stream_tools.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

// Writes with the codec's writer into memory.
struct Writer {
  MemoryOut out;
  std::unique_ptr<ByteSink> sink = std::make_unique<ByteSink>(out.file());
  BitWriter w{sink.get()};
  uint64_t bits() const { return w.bytes_out * 8 + w.out_count; }
  Bytes finish() {
    flush_bits(w);
    sink->flush();
    return out.bytes();
  }
};

std::string code_text(unsigned u) {
  const int len = POSITION_TABLES.pos_len[u];
  return bit_text({POSITION_TABLES.pos_code[u]}).substr(0, std::size_t(len));
}

// The first and last code of every length, and the rows given for checking.
TEST(PositionCode, CodesOfTheUpperBits) {
  const struct {
    unsigned u;
    const char* code;
  } kRows[] = {
      {0, "000"},      {1, "0010"},     {3, "0100"},     {4, "01010"},    {5, "01011"},
      {11, "10001"},   {12, "100100"},  {15, "100111"},  {23, "101111"},  {24, "1100000"},
      {30, "1100110"}, {47, "1110111"}, {48, "11110000"}, {63, "11111111"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.u);
    EXPECT_EQ(code_text(row.u), row.code);
  }
}

// Every byte value begins exactly the code it decodes to, and the ranges
// that each length covers are those of the code's layout.
TEST(PositionCode, DecodeTablesInvertTheCode) {
  const struct {
    int first_v, last_v, len, first_u;
  } kRanges[] = {
      {0x00, 0x1F, 3, 0},  {0x20, 0x4F, 4, 1},  {0x50, 0x8F, 5, 4},
      {0x90, 0xBF, 6, 12}, {0xC0, 0xEF, 7, 24}, {0xF0, 0xFF, 8, 48},
  };
  for (const auto& r : kRanges) {
    for (int v = r.first_v; v <= r.last_v; ++v) {
      SCOPED_TRACE(v);
      const int span = 1 << (8 - r.len);
      EXPECT_EQ(POSITION_TABLES.pos_dec_len[v], r.len);
      EXPECT_EQ(POSITION_TABLES.pos_dec_code[v], r.first_u + (v - r.first_v) / span);
      const unsigned u = POSITION_TABLES.pos_dec_code[v];
      EXPECT_EQ(bit_text({uint8_t(v)}).substr(0, std::size_t(r.len)), code_text(u));
    }
  }
}

TEST(PositionCode, OffsetsAsBits) {
  const struct {
    unsigned offset;
    const char* bits;
  } kCases[] = {
      {0, "000 000000"},    {42, "000 101010"},       {63, "000 111111"},
      {64, "0010 000000"},  {100, "0010 100100"},     {1000, "100111 101000"},
      {4095, "11111111 111111"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.offset);
    const std::string expected = BitString().bits(c.bits).text();
    Writer w;
    put_position(w.w, c.offset);
    EXPECT_EQ(w.bits(), expected.size());
    EXPECT_EQ(bit_text(w.finish()).substr(0, expected.size()), expected);
    // Read back, followed by a marker that shows no bit too many or too few
    // was taken.
    MemoryBitReader r(BitString().bits(c.bits).bits("1011001").bytes());
    EXPECT_EQ(get_position(r.reader), c.offset);
    EXPECT_EQ(r.next(7), "1011001");
  }
}

// All 4096 offsets at every bit alignment, each between codes of other
// lengths: pos_len + 6 bits written, and read back with the stream still in
// step (the markers between them arrive intact).
TEST(PositionCode, EveryOffsetRoundTripsAtEveryAlignment) {
  std::mt19937 rng(3);
  for (int align = 0; align < 8; ++align) {
    SCOPED_TRACE(align);
    Writer w;
    std::vector<uint32_t> markers;
    if (align) put_bits(w.w, align, uint16_t(0xFFFF << (16 - align)));
    for (unsigned offset = 0; offset < 4096; ++offset) {
      const uint64_t before = w.bits();
      put_position(w.w, offset);
      ASSERT_EQ(w.bits() - before, POSITION_TABLES.pos_len[offset >> 6] + 6u) << offset;
      // A neighbour of another length: a far offset's code, then 5 raw bits.
      const unsigned other = 4095 - offset;
      put_position(w.w, other);
      const uint32_t marker = rng() & 0x1F;
      put_bits(w.w, 5, uint16_t(marker << 11));
      markers.push_back(marker);
    }
    MemoryBitReader r(w.finish());
    for (int i = 0; i < align; ++i) ASSERT_EQ(r.bit(), 1);
    for (unsigned offset = 0; offset < 4096; ++offset) {
      ASSERT_EQ(get_position(r.reader), offset);
      ASSERT_EQ(get_position(r.reader), 4095 - offset);
      uint32_t marker = 0;
      for (int i = 0; i < 5; ++i) marker = marker << 1 | unsigned(r.bit());
      ASSERT_EQ(marker, markers[offset]) << "out of step after offset " << offset;
    }
    EXPECT_FALSE(r.reader.read_past_end());
  }
}

}  // namespace
}  // namespace qk::test
