// The bit layer between the coders and the byte streams.
//
// Both directions keep their bits left-aligned in a 16-bit buffer: the next
// bit to hand out (or the oldest pending bit) is bit 15 and every bit below
// the meaningful ones is zero.  The stream is packed most significant bit
// first and its last byte is completed with zero bits.
//
// Reader: refills while it holds 8 bits or fewer, so it always holds 9..16
// before handing any out and has read up to two bytes ahead of what it gave.
// Past the end of the file it supplies zero bits; `zero_fill` counts them so
// that the expander can tell a truncated stream (a bit it consumed was one of
// them) from padding and read-ahead (never consumed).
//
// Writer: codes of 1..16 bits, left-aligned in 16 bits with zeros below; it
// merges them without masking, so the zeros are part of the contract.
//
// WideBitWriter writes the same stream for the compressor, which hands it a
// whole symbol with its position code (up to 35 bits) at a time.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "container/byte_order.h"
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
    int c = r.in->get();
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

// The same stream as BitWriter, for codes of up to 56 bits, kept
// right-aligned in 64 bits and stored eight bytes at a time straight into
// the sink's block: no branch and no call per byte.
struct WideBitWriter {
  ByteSink* out = nullptr;
  uint64_t acc = 0;        // pending bits in the low `count` bits; bits above them are written
  unsigned count = 0;      // 0..7 between calls
  uint64_t bytes_out = 0;  // code bytes handed to the sink
};

// Appends the low `count` (1..56) bits of `value`, the first one the
// highest; nothing may be set above them.
inline void put_bits(WideBitWriter& w, uint64_t value, unsigned count) {
  assert(count >= 1 && count <= 56);
  assert(value >> count == 0);
  assert(w.count <= 7);
  w.acc = w.acc << count | value;
  const unsigned held = w.count + count;  // 1..63
  // The held bits left-aligned, zeros below; a partly filled last byte is
  // stored too, and kept only once the next call completes it.
  store_be64(w.out->room(), w.acc << (64 - held));
  w.out->commit(held >> 3);
  w.bytes_out += held >> 3;
  w.count = held & 7;
}

// Writes the pending bits completed with zeros to a whole byte.  Called
// once, after the last code.
inline void flush_bits(WideBitWriter& w) {
  if (w.count == 0) return;
  w.out->put(uint8_t(w.acc << (8 - w.count)));
  w.bytes_out += 1;
}

}  // namespace qk
