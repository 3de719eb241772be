#include "container/bit_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "support/stream_tools.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

// A writer over an in-memory file; written() hands the sink's bytes to the
// file first, so it shows what the writer has emitted so far.
struct MemoryBitWriter {
  MemoryOut out;
  std::unique_ptr<ByteSink> sink = std::make_unique<ByteSink>(out.file());
  BitWriter w{sink.get()};
  Bytes written() {
    sink->flush();
    return out.bytes();
  }
};

TEST(BitWriter, PacksMostSignificantBitFirst) {
  const struct {
    const char* name;
    std::vector<std::pair<int, uint16_t>> calls;
    Bytes before_flush;  // emitted by the put_bits calls themselves
    int pending;         // bits held back for flush_bits
    Bytes after_flush;
  } kCases[] = {
      {"3 bits, then 16 straddle two bytes", {{3, 0xA000}, {16, 0xFFFF}}, {0xBF, 0xFF}, 3,
       {0xBF, 0xFF, 0xE0}},
      {"one whole byte leaves nothing", {{8, 0x5A00}}, {0x5A}, 0, {0x5A}},
      {"16 bits on an empty writer", {{16, 0xABCD}}, {0xAB, 0xCD}, 0, {0xAB, 0xCD}},
      {"6 then 2 bits: one byte, in the second call", {{6, 0xA800}, {2, 0x4000}}, {0xA9}, 0, {0xA9}},
      {"6 bits alone wait for the flush", {{6, 0xA800}}, {}, 6, {0xA8}},
      {"5 + 11 bits end on a byte: no extra byte", {{5, 0x8800}, {11, 0xFFE0}}, {0x8F, 0xFF}, 0,
       {0x8F, 0xFF}},
      {"7 pending + 16: two bytes, 7 left", {{7, 0xFE00}, {16, 0x8001}}, {0xFF, 0x00}, 7,
       {0xFF, 0x00, 0x02}},
      {"7 pending + 9: exactly two bytes", {{7, 0x0200}, {9, 0xFF80}}, {0x03, 0xFF}, 0, {0x03, 0xFF}},
      {"eight single bits", {{1, 0x8000}, {1, 0}, {1, 0x8000}, {1, 0x8000},
                             {1, 0}, {1, 0}, {1, 0}, {1, 0x8000}}, {0xB1}, 0, {0xB1}},
      {"pending bits stay below earlier ones", {{4, 0x9000}, {4, 0x6000}, {3, 0xE000}}, {0x96}, 3,
       {0x96, 0xE0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryBitWriter m;
    for (auto [count, code] : c.calls) put_bits(m.w, count, code);
    EXPECT_EQ(m.written(), c.before_flush);
    EXPECT_EQ(m.w.bytes_out, c.before_flush.size());
    EXPECT_EQ(m.w.out_count, c.pending);
    flush_bits(m.w);
    EXPECT_EQ(m.written(), c.after_flush);
    EXPECT_EQ(m.w.bytes_out, c.after_flush.size());
  }
}

// Random codes of every length at every alignment come back bit for bit, and
// the byte count is the bit count rounded up.
TEST(BitWriter, RandomCodesMatchAPlainBitString) {
  std::mt19937 rng(7);
  MemoryBitWriter m;
  BitString expected;
  for (int i = 0; i < 20000; ++i) {
    const int count = 1 + int(rng() % 16);
    const uint32_t v = rng() & ((1u << count) - 1);
    put_bits(m.w, count, uint16_t(v << (16 - count)));
    expected.value(v, count);
  }
  flush_bits(m.w);
  EXPECT_EQ(m.written(), expected.bytes());
  EXPECT_EQ(m.w.bytes_out, (expected.size() + 7) / 8);
}

// The wide writer over an in-memory file, behind `lead` bytes that the
// sink took first (as the header is), so that its blocks end at every
// alignment.
struct MemoryWideWriter {
  explicit MemoryWideWriter(std::size_t lead = 0) {
    const Bytes head(lead, 0xEE);
    sink->write(head.data(), head.size());
  }
  MemoryOut out;
  std::unique_ptr<ByteSink> sink = std::make_unique<ByteSink>(out.file());
  WideBitWriter w{sink.get()};
  Bytes written(std::size_t lead = 0) {
    sink->flush();
    const Bytes all = out.bytes();
    return Bytes(all.begin() + long(lead), all.end());
  }
  void put(uint64_t v, unsigned count, BitString& expected) {
    put_bits(w, v, count);
    expected.value(uint32_t(v >> 28), int(count) - 28 > 0 ? int(count) - 28 : 0);
    expected.value(uint32_t(v & 0xFFFFFFF), count < 28 ? int(count) : 28);
  }
};

// Every code length the wide writer takes, after every number of pending
// bits: the whole bytes are out at once, the rest waits for the flush.
TEST(WideBitWriter, EveryLengthAfterEveryPendingCount) {
  std::mt19937 rng(5);
  for (unsigned pending = 0; pending < 8; ++pending) {
    for (unsigned count = 1; count <= 56; ++count) {
      SCOPED_TRACE(std::to_string(pending) + " pending, then " + std::to_string(count) + " bits");
      MemoryWideWriter m;
      BitString expected;
      if (pending) m.put(rng() >> (32 - pending), pending, expected);
      const uint64_t v = (uint64_t(rng()) << 32 | rng()) >> (64 - count);
      m.put(v, count, expected);
      const Bytes all = expected.bytes();
      const std::size_t whole = (pending + count) / 8;
      EXPECT_EQ(m.written(), Bytes(all.begin(), all.begin() + long(whole)));
      EXPECT_EQ(m.w.bytes_out, whole);
      EXPECT_EQ(m.w.count, (pending + count) % 8);
      flush_bits(m.w);
      EXPECT_EQ(m.written(), all);
      EXPECT_EQ(m.w.bytes_out, all.size());
    }
  }
}

// Long runs of codes of every length cross the sink's blocks at every
// alignment and come back bit for bit.
TEST(WideBitWriter, LongRunsCrossTheSinkBlocks) {
  for (std::size_t lead : {0, 1, 7, 8, 13}) {
    SCOPED_TRACE("after " + std::to_string(lead) + " bytes");
    std::mt19937 rng(uint32_t(lead) + 1);
    MemoryWideWriter m(lead);
    BitString expected;
    while (expected.size() < 3 * 8 * STREAM_BLOCK + 77) {
      const unsigned count = 1 + rng() % 56;
      m.put((uint64_t(rng()) << 32 | rng()) >> (64 - count), count, expected);
    }
    flush_bits(m.w);
    EXPECT_EQ(m.written(lead), expected.bytes());
    EXPECT_EQ(m.w.bytes_out, (expected.size() + 7) / 8);
  }
}

TEST(BitReader, HandsOutBitsAndBytesInStreamOrder) {
  MemoryBitReader r({0xA5, 0x0F});
  BitReader& b = r.reader;
  EXPECT_EQ(r.next(4), "1010");
  EXPECT_EQ(get_byte(b), 0x50);  // not aligned to a file byte
  EXPECT_EQ(r.next(4), "1111");
  EXPECT_FALSE(b.read_past_end());  // all 16 bits were real
  for (int i = 0; i < 20; ++i) EXPECT_EQ(get_bit(b), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(get_byte(b), 0);
  EXPECT_TRUE(b.read_past_end());
}

TEST(BitReader, EmptyInputGivesZeros) {
  for (const bool byte_first : {false, true}) {
    SCOPED_TRACE(byte_first ? "get_byte first" : "get_bit first");
    MemoryBitReader r({});
    EXPECT_EQ(byte_first ? get_byte(r.reader) : get_bit(r.reader), 0);
    EXPECT_EQ(get_bit(r.reader), 0);
    EXPECT_EQ(get_byte(r.reader), 0);
    EXPECT_TRUE(r.reader.read_past_end());
  }
}

// The first call fills the reader with two bytes, whichever call it is; the
// third byte is still in the source afterwards.
TEST(BitReader, FirstCallTakesTwoBytes) {
  for (const bool byte_first : {false, true}) {
    SCOPED_TRACE(byte_first ? "get_byte first" : "get_bit first");
    MemoryBitReader r({0x81, 0x42, 0x33, 0x44});
    EXPECT_EQ(byte_first ? get_byte(r.reader) : get_bit(r.reader), byte_first ? 0x81 : 1);
    uint8_t next = 0;
    ASSERT_EQ(r.source->read(&next, 1), 1u);
    EXPECT_EQ(next, 0x33);
  }
}

// Fill bits past the end are only a problem once one of them is consumed:
// read-ahead bytes and the padding of the last byte are not.
TEST(BitReader, ReadPastEndOnlyOnceAFillBitIsConsumed) {
  const struct {
    const char* name;
    Bytes file;
    int real_bits;  // bits that lie within the file
  } kCases[] = {
      {"one byte", {0x5A}, 8},
      {"two bytes", {0x5A, 0xC3}, 16},
      {"three bytes", {0x00, 0x00, 0x01}, 24},
  };
  for (const auto& c : kCases) {
    for (const bool by_bytes : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (by_bytes ? ", get_byte" : ", get_bit"));
      MemoryBitReader r(c.file);
      BitReader& b = r.reader;
      for (int taken = 0; taken < c.real_bits;) {
        if (by_bytes) {
          get_byte(b);
          taken += 8;
        } else {
          get_bit(b);
          taken += 1;
        }
        EXPECT_FALSE(b.read_past_end()) << "after " << taken << " bits";
      }
      get_bit(b);
      EXPECT_TRUE(b.read_past_end());
      get_byte(b);
      EXPECT_TRUE(b.read_past_end()) << "stays set";
    }
  }
}

// Writer and reader agree over a long run of mixed codes, read back with a
// mix of single bits and unaligned bytes.
TEST(BitStream, WriterAndReaderAgree) {
  std::mt19937 rng(11);
  MemoryBitWriter m;
  BitString expected;
  for (int i = 0; i < 5000; ++i) {
    const int count = 1 + int(rng() % 16);
    const uint32_t v = rng() & ((1u << count) - 1);
    put_bits(m.w, count, uint16_t(v << (16 - count)));
    expected.value(v, count);
  }
  flush_bits(m.w);
  const std::string text = expected.text();
  MemoryBitReader r(m.written());
  std::string read;
  while (read.size() + 8 <= text.size()) {
    if (rng() % 3 == 0) {
      const int byte = get_byte(r.reader);
      for (int i = 7; i >= 0; --i) read += (byte >> i) & 1 ? '1' : '0';
    } else {
      read += get_bit(r.reader) ? '1' : '0';
    }
  }
  EXPECT_EQ(read, text.substr(0, read.size()));
  EXPECT_FALSE(r.reader.read_past_end());
}

}  // namespace
}  // namespace qk::test
