/*
 * Keeps input and results in rings of equal size, indexed by position modulo the slots; prepare(b)
 * first refills the input slots that coded() has released, then finds block b's matches.
 */
#include "codec/one_thread_matches.h"

#include <algorithm>
#include <bit>

namespace qk {

namespace {

// One block plus the 119 bytes past it, rounded up so that slots_ - 1 can serve as a mask: block
// 64 needs 1 + 2 blocks and gets 4, 256 positions.
uint64_t held_positions(uint64_t block) {
  return block * std::bit_ceil(1 + (2 * MAX_MATCH - 1 + block - 1) / block);
}

}  // namespace

OneThreadMatches::OneThreadMatches(ByteSource& input, uint64_t block)
    : MatchSource(block),
      source_(input),
      slots_(held_positions(block)),
      input_(slots_),
      results_(slots_),
      share_(owner_, 0, /*sole=*/true) {
  std::fill(by_byte_, by_byte_ + 256, results_.data());
  read_ahead();
  share_.start(view(), avail_, &results_[0]);
}

void OneThreadMatches::read_ahead() {
  const uint64_t block = this->block();
  while (!eof_ && avail_ < (coded_ + slots_ / block) * block) {
    const std::size_t got = source_.read(&input_[avail_ & (slots_ - 1)], block);
    // An input of exactly whole blocks shows its end only by a further read of 0 bytes.
    if (got < block) {
      total_ = avail_ + got;
      eof_ = true;
    }
    avail_ += got;
  }
}

BlockMatches OneThreadMatches::prepare(uint64_t b) {
  read_ahead();
  // Block 0 starts at position 1: the constructor found position 0's match.
  const uint64_t from = b * block(), to = std::min(from + block(), size());
  const uint64_t first = std::max<uint64_t>(from, 1);
  const uint64_t stored_end = eof_ ? total_ : avail_;
  if (first < to) share_.run(view(), first, to, stored_end, &results_[first & (slots_ - 1)]);
  return {input_.data(), slots_ - 1, by_byte_, results_.data()};
}

}  // namespace qk
