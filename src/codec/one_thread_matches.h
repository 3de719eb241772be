// The match source that runs every tree on the calling thread, just before
// each block is coded: one sole TreeShare, nothing shared, nothing waited
// for.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/match_source.h"
#include "match_finder/tree_share.h"

namespace qk {

class OneThreadMatches final : public MatchSource {
 public:
  // Reads the first blocks of `input` and finds position 0's match.
  // `block` is a power of two of at least 64.
  OneThreadMatches(ByteSource& input, uint64_t block);

  BlockMatches prepare(uint64_t b) override;
  void coded(uint64_t b, uint64_t) override { coded_ = b + 1; }
  uint64_t size() const override { return eof_ ? total_ : UINT64_MAX; }
  uint64_t bytes_read() const override { return avail_; }

 private:
  InputView view() const { return {input_.data(), slots_ - 1}; }
  // Reads every block whose slot is free: one not coded yet stays.
  void read_ahead();

  ByteSource& source_;
  // Holding blocks ahead buys nothing here: the trees run just before the
  // coding, which needs only the block being coded and the 119 bytes read
  // past its end.
  const uint64_t slots_;  // positions held, a whole number of blocks
  std::vector<uint8_t> input_;
  std::vector<uint32_t> results_;     // by position, modulo the slots
  const uint32_t* by_byte_[256] = {};  // results_ for every first byte
  uint8_t owner_[256] = {};            // one owner: the share's id 0
  TreeShare share_;
  uint64_t avail_ = 0;  // bytes read
  bool eof_ = false;
  uint64_t total_ = 0;  // the input's size, once eof_
  uint64_t coded_ = 0;  // blocks coded
};

}  // namespace qk
