// The compressed file: an 8-byte header, then one bit stream of items.
//
//   offset 0  4 bytes  signature "QAV0" (never checked when expanding)
//   offset 4  4 bytes  original size, unsigned, least significant byte first
//   offset 8  ...      items packed most significant bit first; the last byte
//                      is completed with zero bits; no count, no end marker
//
// An item is a literal (Huffman symbol 0..255) or a match (symbol 256..313
// for lengths 3..60, followed by the offset's position code).  A match copies
// from a 4096-byte ring that starts as 60 zero bytes followed by 4036 spaces
// (in ring order: positions 0..4035 hold spaces, 4036..4095 zeros, and the
// first byte produced lands at 4036).
#pragma once

#include <cstdint>

#include "container/byte_order.h"

namespace qk {

inline constexpr int WINDOW_SIZE = 4096;     // ring size; positions are 12-bit
inline constexpr int MAX_MATCH = 60;         // longest match and bytes read ahead
inline constexpr int MATCH_THRESHOLD = 2;    // matches this short go as literals
inline constexpr int REPORT_STEP = 1024;     // bytes between progress lines
inline constexpr int RING_MASK = WINDOW_SIZE - 1;
inline constexpr int FIRST_POS = WINDOW_SIZE - MAX_MATCH;  // 4036: where coding starts
// Ring plus a mirror of positions 0..58, so any 60-byte key reads without wrap.
inline constexpr int WINDOW_BYTES = WINDOW_SIZE + MAX_MATCH - 1;

inline constexpr int HEADER_SIZE = 8;
inline constexpr uint8_t SIGNATURE[4] = {'Q', 'A', 'V', '0'};


}  // namespace qk
