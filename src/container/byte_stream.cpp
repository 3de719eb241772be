/*
 * Moves data between stdio files and in-memory blocks. On input, refill() loads a block once pos_
 * meets end_, for get() and read() alike. On output, drain() writes and records failure in
 * failed_, which flush_block() and flush() turn into a thrown error.
 */
#include "container/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace qk {

bool ByteSource::refill() {
  if (eof_) return false;
  const std::size_t want = left_ < STREAM_BLOCK ? std::size_t(left_) : STREAM_BLOCK;
  pos_ = 0;
  end_ = want == 0 ? 0 : std::fread(buf_, 1, want, in_);
  left_ -= end_;
  // A short read or a spent limit sets eof_, yet the bytes just loaded are still handed out; the
  // next refill() returns false.
  if (end_ < want || left_ == 0) {
    if (std::ferror(in_)) fatal_error(Failure::read);
    eof_ = true;
  }
  return end_ > 0;
}

bool ByteSource::beyond_limit() {
  if (left_ != 0) return false;
  uint8_t probe;
  const bool more = std::fread(&probe, 1, 1, in_) == 1;
  if (!more && std::ferror(in_)) fatal_error(Failure::read);
  return more;
}

std::size_t ByteSource::read(uint8_t* dst, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (pos_ == end_ && !refill()) break;
    const std::size_t take = std::min(n - done, end_ - pos_);
    std::memcpy(dst + done, buf_ + pos_, take);
    pos_ += take;
    done += take;
  }
  return done;
}

bool ByteSink::drain() {
  if (len_ > 0 && std::fwrite(buf_, 1, len_, out_) != len_) failed_ = true;
  // Emptied even after a failed write, so the destructor's drain() does not write the block again.
  len_ = 0;
  return !failed_;
}

void ByteSink::flush_block() {
  if (!drain()) fatal_error(Failure::write);
}

void ByteSink::flush_full_block() {
  // From 65534 bytes held, commit(7) gives 65541: 65536 are written and the last 5 move to the
  // front.
  const std::size_t over = len_ - STREAM_BLOCK;
  len_ = STREAM_BLOCK;
  flush_block();
  std::memcpy(buf_, buf_ + STREAM_BLOCK, over);
  len_ = over;
}

void ByteSink::write(const uint8_t* src, std::size_t n) {
  while (n > 0) {
    if (len_ == STREAM_BLOCK) flush_block();
    const std::size_t take = std::min(n, STREAM_BLOCK - len_);
    std::memcpy(buf_ + len_, src, take);
    len_ += take;
    src += take;
    n -= take;
  }
}

void ByteSink::flush() {
  if (!drain() || std::fflush(out_) != 0 || std::ferror(out_)) {
    failed_ = true;
    fatal_error(Failure::write);
  }
}

}  // namespace qk
