// The plain position code: the offset's upper six bits through the prefix
// code and its lower six as they are, through the plain bit reader and
// writer.  The program codes through position_bits and get_position_bits
// (entropy/position_code.h).
#pragma once

#include <cassert>

#include "entropy/position_code.h"
#include "support/plain_bit_stream.h"

namespace qk {

inline void put_position(BitWriter& w, unsigned offset) {
  assert(offset < 4096);
  const unsigned u = offset >> 6;
  put_bits(w, POSITION_TABLES.pos_len[u], uint16_t(POSITION_TABLES.pos_code[u] << 8));
  put_bits(w, 6, uint16_t((offset & 0x3F) << 10));
}

inline unsigned get_position(BitReader& r) {
  unsigned v = unsigned(get_byte(r));
  const unsigned upper = POSITION_TABLES.pos_dec_code[v];
  // The byte already holds 8 - len of the six low bits; read the rest.
  for (int k = POSITION_TABLES.pos_dec_len[v] - 2; k > 0; --k) v = v << 1 | unsigned(get_bit(r));
  return upper << 6 | (v & 0x3F);
}

}  // namespace qk
