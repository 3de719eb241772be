// The match offset code: the upper six bits of a 12-bit offset through a
// fixed canonical prefix code of 3..8 bits (short codes for near matches),
// then the lower six bits as they are.  Decoding looks at the next 8 bits
// once: every byte value begins exactly one code, so one lookup gives both
// the upper bits and the code's length.
#pragma once

#include <array>
#include <cstdint>


namespace qk {

struct PositionTables {
  std::array<uint8_t, 64> pos_len{};        // code length of upper bits u, 3..8
  std::array<uint8_t, 64> pos_code{};       // code of u, left-aligned in a byte
  std::array<uint8_t, 256> pos_dec_code{};  // u whose code begins byte v
  std::array<uint8_t, 256> pos_dec_len{};   // length of that code
};

constexpr PositionTables make_position_tables() {
  PositionTables t;
  // Lengths by count: 1 of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7, 16 of 8.
  constexpr int kCount[] = {1, 3, 8, 12, 24, 16};
  int u = 0;
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < kCount[i]; ++k) t.pos_len[u++] = uint8_t(3 + i);
  // Canonical: each code is the previous one plus one at the previous length.
  int code = 0;
  for (u = 0; u < 64; ++u) {
    t.pos_code[u] = uint8_t(code);
    const int span = 1 << (8 - t.pos_len[u]);
    for (int v = code; v < code + span; ++v) {
      t.pos_dec_code[v] = uint8_t(u);
      t.pos_dec_len[v] = t.pos_len[u];
    }
    code += span;
  }
  return t;
}

inline constexpr PositionTables POSITION_TABLES = make_position_tables();

// An offset's position code right-aligned, its first bit the highest, and
// its length (9..14): the code of the upper six bits, then the lower six.
struct PositionBits {
  uint32_t value;
  unsigned length;
};

inline PositionBits position_bits(unsigned offset) {
  const unsigned u = offset >> 6;
  const unsigned len = POSITION_TABLES.pos_len[u];
  return {unsigned(POSITION_TABLES.pos_code[u]) >> (8 - len) << 6 | (offset & 0x3F), len + 6};
}

// get_position from the next bits of the stream, left-aligned in `bits`, of
// which at least 14 must be valid.  Adds the bits taken (9..14) to `used`.
inline unsigned get_position_bits(uint64_t bits, unsigned& used) {
  const unsigned next = unsigned(bits >> 50);  // 14 bits: the longest code
  const unsigned v = next >> 6;
  const unsigned len = POSITION_TABLES.pos_dec_len[v];
  used += len + 6;
  return unsigned(POSITION_TABLES.pos_dec_code[v]) << 6 | (next >> (8 - len) & 0x3F);
}

}  // namespace qk
