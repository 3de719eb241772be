// Where the compressor's coding loop gets its matches: block by block, from
// a MatchSource.
//
// The tree operations do not depend on what is coded (see
// match_finder/tree_share.h), so the matches of every position can be found
// ahead of the coding, in blocks of positions, while the coder follows.  The
// source also reads the input, since the trees need it before the coder
// does.  How it runs the trees is its own affair: OneThreadMatches runs them
// on the calling thread just before each block is coded; the pipeline in
// parallel/ runs them on several threads ahead of the coding.  The coder
// sees the same words either way.
//
// Positions are numbered by input byte: position j is where byte j is
// coded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "container/byte_stream.h"

namespace qk {

// What the coder reads of a prepared block, to be held in registers: the
// input and, by a position's first byte, the packed match (tree_share.h)
// of the share that owned its tree.  Where one share has every tree its
// results are read straight, without the two loads before them that the
// next item would wait for.
struct BlockMatches {
  const uint8_t* input;
  uint64_t mask;                   // positions map to slots by j & mask
  const uint32_t* const* results;  // by first byte
  const uint32_t* sole;            // null unless one share has all the trees
  uint8_t byte(uint64_t j) const { return input[j & mask]; }
  uint32_t match(uint64_t j) const { return sole ? sole[j & mask] : results[byte(j)][j & mask]; }
};

class MatchSource {
 public:
  virtual ~MatchSource() = default;

  // Positions per block, a power of two of at least 64.
  uint64_t block() const { return block_; }

  // Makes the matches of block b ready, and enough input for coding it:
  // 119 bytes past its end (a step may end 59 past it and read 60 ahead).
  // Blocks before b must be coded.  The view stays valid until coded(b).
  virtual BlockMatches prepare(uint64_t b) = 0;
  // Block b is coded, in `items` items: its slots may be reused.
  virtual void coded(uint64_t b, uint64_t items) = 0;
  // The input's size once its end has been read, else UINT64_MAX.  Known
  // after prepare(b) whenever fewer than 60 bytes remain past block b.
  virtual uint64_t size() const = 0;
  // Input bytes read so far.
  virtual uint64_t bytes_read() const = 0;

 protected:
  explicit MatchSource(uint64_t block) : block_(block) {}

 private:
  uint64_t block_;
};

// Makes the source of one compression, started: the input positioned at
// its start, and the size found before coding (what the header states).
using OpenMatches = std::function<std::unique_ptr<MatchSource>(ByteSource& input, uint64_t size)>;

}  // namespace qk
