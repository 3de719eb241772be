/*
 * Writes a match offset as a table-driven prefix code plus six raw bits and reads it back, with
 * both directions using the same compile-time tables.
 */
#include "entropy/position_code.h"

#include <cassert>

namespace qk {

namespace {
constexpr const PositionTables& T = POSITION_TABLES;
// Rows the tables must reproduce.
static_assert(T.pos_code[5] == 0x58 && T.pos_len[5] == 5);
static_assert(T.pos_code[15] == 0x9C && T.pos_len[15] == 6);
static_assert(T.pos_code[30] == 0xCC && T.pos_len[30] == 7);
static_assert(T.pos_code[63] == 0xFF && T.pos_len[63] == 8);
static_assert(T.pos_dec_code[0x1F] == 0 && T.pos_dec_len[0x1F] == 3);
static_assert(T.pos_dec_code[0x50] == 4 && T.pos_dec_len[0x50] == 5);
static_assert(T.pos_dec_code[0xEF] == 47 && T.pos_dec_len[0xEF] == 7);
static_assert(T.pos_dec_code[0xFF] == 63 && T.pos_dec_len[0xFF] == 8);
}  // namespace

void put_position(BitWriter& w, unsigned offset) {
  // From 4096 up, u would pass 63 and index beyond the 64-entry tables.
  assert(offset < 4096);
  const unsigned u = offset >> 6;
  // Both fields go in left-aligned, their first bit at bit 15.
  put_bits(w, T.pos_len[u], uint16_t(T.pos_code[u] << 8));
  put_bits(w, 6, uint16_t((offset & 0x3F) << 10));
}

unsigned get_position(BitReader& r) {
  unsigned v = unsigned(get_byte(r));
  // Taken before the loop shifts v, while v is still a valid table index.
  const unsigned upper = T.pos_dec_code[v];
  // The byte already holds 8 - len of the six low bits; read the rest.
  for (int k = T.pos_dec_len[v] - 2; k > 0; --k) v = v << 1 | unsigned(get_bit(r));
  // The mask drops the code bits left above the low six: for offset 325, v starts as 0x58 (upper
  // 5, length 5), three more bits make it 0x2C5, and 5 << 6 | 5 gives 325.
  return upper << 6 | (v & 0x3F);
}

}  // namespace qk
