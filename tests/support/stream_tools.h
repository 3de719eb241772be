// Test-side tools for the coded stream: a plain bit string to hand-build
// streams with, a reader over bytes in memory, the list of items a
// compressed file holds, and the bytes a list of items stands for,
// computed from the history rule alone (no ring arithmetic).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "container/bit_stream.h"
#include "container/byte_stream.h"
#include "container/format.h"
#include "entropy/huffman.h"
#include "entropy/position_code.h"
#include "support/plain_huffman.h"
#include "support/plain_position_code.h"
#include "support/test_support.h"

namespace qk::test {

// Bits appended one at a time, most significant first; bytes() pads the last
// byte with zeros.  Deliberately unlike the codec's writer: no buffer, no
// shifting tricks.
class BitString {
 public:
  BitString& bits(std::string_view s) {
    for (char c : s)
      if (c == '0' || c == '1') bits_.push_back(c == '1');  // spaces group fields
    return *this;
  }
  BitString& value(uint32_t v, int count) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back((v >> i) & 1);
    return *this;
  }
  // The symbol's current code in `m`, then the model counts it.
  BitString& symbol(HuffModel& m, int s) {
    const HuffCode c = huff_code(m, s);
    value(c.bits >> (32 - c.length), c.length);
    huff_update(m, s);
    return *this;
  }
  BitString& position(unsigned offset) {
    const unsigned u = offset >> 6;
    const int len = POSITION_TABLES.pos_len[u];
    value(POSITION_TABLES.pos_code[u] >> (8 - len), len);
    return value(offset & 0x3F, 6);
  }
  std::size_t size() const { return bits_.size(); }
  Bytes bytes() const {
    Bytes out((bits_.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) out[i / 8] = uint8_t(out[i / 8] | 0x80 >> (i % 8));
    return out;
  }
  std::string text() const {
    std::string s;
    for (bool b : bits_) s += b ? '1' : '0';
    return s;
  }

 private:
  std::vector<bool> bits_;
};

// The bits of a byte string as '0'/'1' text.
inline std::string bit_text(const Bytes& bytes) {
  std::string s;
  for (uint8_t b : bytes)
    for (int i = 7; i >= 0; --i) s += (b >> i) & 1 ? '1' : '0';
  return s;
}

// A bit reader over bytes in memory.
struct MemoryBitReader {
  explicit MemoryBitReader(const Bytes& bytes)
      : in(bytes), source(std::make_unique<ByteSource>(in.file())), reader{source.get()} {}
  int bit() { return get_bit(reader); }
  // The next `count` bits as text.
  std::string next(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += get_bit(reader) ? '1' : '0';
    return s;
  }
  MemoryIn in;
  std::unique_ptr<ByteSource> source;
  BitReader reader;
};

// Appends b to a.  (A loop: g++ 12 warns about bounds on vector::insert of
// short vectors.)
inline void append(Bytes& a, const Bytes& b) {
  a.reserve(a.size() + b.size());
  for (const uint8_t x : b) a.push_back(x);
}

// A header for `size`, followed by `stream`.
inline Bytes compressed_file(uint32_t size, const Bytes& stream) {
  Bytes file = {'Q', 'A', 'V', '0', uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16),
                uint8_t(size >> 24)};
  append(file, stream);
  return file;
}

// One coded item: a literal (length 1) or a match.
struct Item {
  int length = 1;      // 1 for a literal, 3..60 for a match
  unsigned value = 0;  // the literal byte, or the match offset
  bool operator==(const Item&) const = default;
};
inline Item literal(uint8_t b) { return {1, b}; }
inline Item match(int length, unsigned offset) { return {length, offset}; }

inline std::string describe(const std::vector<Item>& items) {
  std::string s;
  for (const Item& it : items) {
    s += it.length == 1 ? "lit " + std::to_string(it.value)
                        : "match " + std::to_string(it.length) + "/" + std::to_string(it.value);
    s += "; ";
  }
  return s;
}

// The items of a compressed file, read with the codec's own model until they
// account for the size in the header.
inline std::vector<Item> decode_items(const Bytes& file) {
  std::vector<Item> items;
  if (file.size() < HEADER_SIZE) return items;
  const uint32_t size = load_le32(file.data() + 4);
  MemoryBitReader r(Bytes(file.begin() + HEADER_SIZE, file.end()));
  auto m = std::make_unique<HuffModel>();
  huff_init(*m);
  for (uint64_t produced = 0; produced < size;) {
    const int s = huff_decode(*m, r.reader);
    if (s < FIRST_LENGTH_SYMBOL) {
      items.push_back(literal(uint8_t(s)));
      produced += 1;
    } else {
      const int length = s - (FIRST_LENGTH_SYMBOL - 3);
      items.push_back(match(length, get_position(r.reader)));
      produced += unsigned(length);
    }
  }
  return items;
}

// Encodes items with a fresh model, as a writer would.
inline BitString encode_items(const std::vector<Item>& items) {
  BitString bits;
  auto m = std::make_unique<HuffModel>();
  huff_init(*m);
  for (const Item& it : items) {
    if (it.length == 1) {
      bits.symbol(*m, int(it.value));
    } else {
      bits.symbol(*m, it.length + FIRST_LENGTH_SYMBOL - 3);
      bits.position(it.value);
    }
  }
  return bits;
}

// What the items produce: the output follows a history of 60 zero bytes and
// 4036 spaces, and each match byte copies the byte offset + 1 places before
// it in history-then-output.
inline Bytes items_output(const std::vector<Item>& items) {
  Bytes all(MAX_MATCH, 0x00);
  all.insert(all.end(), FIRST_POS, ' ');
  const std::size_t history = all.size();
  for (const Item& it : items) {
    if (it.length == 1) {
      all.push_back(uint8_t(it.value));
    } else {
      for (int k = 0; k < it.length; ++k) all.push_back(all[all.size() - it.value - 1]);
    }
  }
  return Bytes(all.begin() + std::ptrdiff_t(history), all.end());
}

}  // namespace qk::test
