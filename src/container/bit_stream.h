// The compressor's bit writer, between the coder and the byte sink.
//
// The stream is packed most significant bit first and its last byte is
// completed with zero bits.  The compressor hands the writer a whole symbol
// with its position code (up to 35 bits) at a time.  (The expander reads the
// stream through a 64-bit window of its own, in codec/expand.cpp.)
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "container/byte_order.h"
#include "container/byte_stream.h"

namespace qk {

// Codes of up to 56 bits, kept right-aligned in 64 bits and stored eight
// bytes at a time straight into the sink's block: no branch and no call per
// byte.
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
