// Block-buffered byte streams over stdio files.  The coders move bytes a
// few at a time; going through stdio for each of them costs more than the
// coding itself, so both directions move whole blocks through an array.  A
// read error and a write error are failures, never an early end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "container/failure.h"

namespace qk {

inline constexpr std::size_t STREAM_BLOCK = 1 << 16;

class ByteSource {
 public:
  // Hands out at most `limit` bytes; beyond_limit() tells whether more exist.
  explicit ByteSource(std::FILE* in, uint64_t limit = UINT64_MAX) : in_(in), left_(limit) {}
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Up to n bytes into dst; fewer only at end of input.
  std::size_t read(uint8_t* dst, std::size_t n);

  // True when the file holds a byte beyond the limit (call after the limit
  // has been reached).
  bool beyond_limit();

 private:
  bool refill();

  std::FILE* in_;
  uint64_t left_;  // bytes that may still be taken from the file
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  uint8_t buf_[STREAM_BLOCK];
};

class ByteSink {
 public:
  explicit ByteSink(std::FILE* out) : out_(out) {}
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;
  // Hands what is buffered to the file, so that after a failure the output
  // holds what was produced up to it; errors here are already being reported.
  ~ByteSink() { drain(); }

  void put(uint8_t b) {
    if (len_ == STREAM_BLOCK) flush_block();
    buf_[len_++] = b;
  }
  void write(const uint8_t* src, std::size_t n);

  // For writers that store a whole 8-byte word at a time: there is always
  // room for one at room(), and commit(n) keeps its first n (0..8) bytes.
  // The blocks handed to the file are the same as with put().
  uint8_t* room() { return buf_ + len_; }
  void commit(std::size_t n) {
    len_ += n;
    if (len_ >= STREAM_BLOCK) flush_full_block();
  }

  // Pushes everything to the operating system; throws Failure::write if any
  // write so far has failed.
  void flush();

 private:
  void flush_block();
  void flush_full_block();
  bool drain();

  std::FILE* out_;
  std::size_t len_ = 0;  // 0..STREAM_BLOCK between calls
  bool failed_ = false;
  uint8_t buf_[STREAM_BLOCK + 8];  // a word stored at room() may pass the block
};

}  // namespace qk
