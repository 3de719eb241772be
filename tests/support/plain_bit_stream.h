// The plain bit reader and writer: one bit, one byte or one code of up to
// 16 bits per call, through a 16-bit buffer.  The program reads and writes
// wider (codec/expand.cpp, container/bit_stream.h); tests hand-build and
// read streams with these, and check the program's coders against them.
//
// Both directions keep their bits left-aligned in a 16-bit buffer: the next
// bit to hand out (or the oldest pending bit) is bit 15 and every bit below
// the meaningful ones is zero.
//
// Reader: refills while it holds 8 bits or fewer, so it always holds 9..16
// before handing any out and has read up to two bytes ahead of what it gave.
// Past the end of the file it supplies zero bits; `zero_fill` counts them so
// that a reader can tell a truncated stream (a bit it consumed was one of
// them) from padding and read-ahead (never consumed).
//
// Writer: codes of 1..16 bits, left-aligned in 16 bits with zeros below; it
// merges them without masking, so the zeros are part of the contract.
#pragma once

#include <cassert>
#include <cstdint>

#include "container/bit_stream.h"
#include "container/byte_stream.h"

namespace qk {

struct BitReader {
  ByteSource* in = nullptr;
  uint16_t in_buf = 0;     // next bit in bit 15; bits below the top in_count are 0
  uint8_t in_count = 0;    // 1..15 between calls once reading has begun
  uint32_t zero_fill = 0;  // zero bits supplied past the end of the file

  // True once a bit that lies beyond the end of the file has been handed out.
  // The fill bits are always the last ones held, so that happened exactly
  // when more of them were supplied than are still held.
  bool read_past_end() const { return zero_fill > in_count; }
};

inline void bit_refill(BitReader& r) {
  while (r.in_count <= 8) {
    uint8_t byte;
    int c = r.in->read(&byte, 1) == 1 ? byte : -1;
    if (c < 0) {
      c = 0;
      if (r.zero_fill < 0x10000) r.zero_fill += 8;  // saturates; one is enough
    }
    r.in_buf = uint16_t(r.in_buf | unsigned(c) << (8 - r.in_count));
    r.in_count = uint8_t(r.in_count + 8);
  }
}

inline int get_bit(BitReader& r) {
  bit_refill(r);
  const int bit = r.in_buf >> 15;
  r.in_buf = uint16_t(r.in_buf << 1);
  r.in_count = uint8_t(r.in_count - 1);
  return bit;
}

inline int get_byte(BitReader& r) {
  bit_refill(r);
  const int byte = r.in_buf >> 8;
  r.in_buf = uint16_t(r.in_buf << 8);
  r.in_count = uint8_t(r.in_count - 8);
  return byte;
}

struct BitWriter {
  ByteSink* out = nullptr;
  uint16_t out_buf = 0;    // oldest pending bit in bit 15; zeros below out_count
  uint8_t out_count = 0;   // 0..7 between calls
  uint64_t bytes_out = 0;  // code bytes handed to the sink (the header is not counted)
};

// Appends the first `count` (1..16) bits of `code`, which holds them
// left-aligned with zeros below.
inline void put_bits(BitWriter& w, int count, uint16_t code) {
  assert(count >= 1 && count <= 16);
  assert(uint16_t(code << count) == 0 || count == 16);
  assert(w.out_count <= 7);
  const int pending = w.out_count;
  w.out_buf = uint16_t(w.out_buf | code >> pending);
  w.out_count = uint8_t(pending + count);
  if (w.out_count < 8) return;
  w.out->put(uint8_t(w.out_buf >> 8));
  w.out_count = uint8_t(w.out_count - 8);
  if (w.out_count < 8) {
    w.out_buf = uint16_t(w.out_buf << 8);
    w.bytes_out += 1;
    return;
  }
  w.out->put(uint8_t(w.out_buf));
  w.bytes_out += 2;
  w.out_count = uint8_t(w.out_count - 8);
  // The code's last out_count bits did not fit; a shift by 16 leaves nothing.
  const int shift = 16 - pending;
  w.out_buf = shift >= 16 ? 0 : uint16_t(code << shift);
}

// Writes the pending bits completed with zeros to a whole byte.  Called once,
// after the last code.
inline void flush_bits(BitWriter& w) {
  if (w.out_count == 0) return;
  w.out->put(uint8_t(w.out_buf >> 8));
  w.bytes_out += 1;
}

}  // namespace qk
