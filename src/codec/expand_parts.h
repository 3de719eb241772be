// Expansion in two parts that meet only through blocks of items.
//
// The decoding part reads the stream and turns its symbols into items: the
// serial part, since every symbol changes the model that decodes the next.
// The writing part copies the matches out of the bytes already produced,
// writes the output and prints the progress lines.  Nothing of one part is
// reachable from the other, so each may run on a thread of its own; this
// layer itself knows nothing of threads.  Run one after the other in any
// rhythm, they give the bytes, console lines, write calls and failures of
// the one loop of expand_streams, at the same points.
//
// A block holds the items that produce about a given number of bytes, as
// sequences: a run of literals, then at most one match.  The writer copies
// a sequence with no test per item; only a sequence that reaches the next
// event (a progress line, a full output block, the end) goes item by item.
//
// A stream that ends early, a read that fails and a match past the stored
// size end the decoding with the block that holds the items before them.
// Where the one loop fails before it looks at the last item's progress (a
// match past the size, a failed read after an item), the writer skips that
// look too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "console/console.h"
#include "container/failure.h"
#include "container/format.h"

namespace qk {

// The stored size from the header; throws Failure::read when it is short.
uint32_t read_expand_header(std::FILE* in);

// What expand_streams does for a stored size of 0: nothing but a check that
// the output is sound.
void expand_nothing(std::FILE* out);

// expand_streams after the header, with a console of the caller's.
void expand_body(std::FILE* in, std::FILE* out, Console& console, uint32_t stored_size);

struct ItemBlock {
  // Produced bytes per block, at most: the decoder stops at the item that
  // reaches it.  The run of one sequence must fit its 14 bits.
  static constexpr uint32_t MAX_BYTES = (1u << 14) - MAX_MATCH - 4;
  static constexpr uint32_t MAX_SEQUENCES = (MAX_BYTES + MAX_MATCH) / 3 + 2;
  // Literals are copied 16 bytes at a time: the last one's copy reads on.
  static constexpr uint32_t LITERAL_SLACK = 16;

  enum class End : uint8_t {
    more,             // the next block follows
    size_reached,     // the last item reaches the stored size
    fail,             // after the last item's progress test, `failure`
    fail_before_test  // after the last item, before its progress test, `failure`
  };

  // A sequence: literal count << 18 | match length << 12 | offset.  Length
  // 0: literals only.
  static constexpr uint32_t sequence(uint32_t literals, uint32_t length, uint32_t offset) {
    return literals << 18 | length << 12 | offset;
  }

  uint32_t count = 0;  // sequences
  End end = End::more;
  Failure failure = Failure::read;
  uint32_t sequences[MAX_SEQUENCES];
  uint8_t literals[MAX_BYTES + MAX_MATCH + LITERAL_SLACK];
};

// The decoding part.  Reads `in` from just after the header.
class ExpandDecoder {
 public:
  ExpandDecoder(std::FILE* in, uint32_t stored_size);
  ~ExpandDecoder();
  ExpandDecoder(const ExpandDecoder&) = delete;
  ExpandDecoder& operator=(const ExpandDecoder&) = delete;

  // Fills `block` with the next items, those that produce up to `bytes`
  // (1..MAX_BYTES) bytes and the one that reaches them.  Not called again
  // once a block ends otherwise than with End::more.
  void decode(ItemBlock& block, uint32_t bytes = ItemBlock::MAX_BYTES);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The writing part.
class ExpandWriter {
 public:
  ExpandWriter(std::FILE* out, Console& console, uint32_t stored_size);
  ~ExpandWriter();
  ExpandWriter(const ExpandWriter&) = delete;
  ExpandWriter& operator=(const ExpandWriter&) = delete;

  // Produces the block's items.  False once the stored size is reached:
  // then finish() must follow.  Throws the failure a block ends with, or a
  // failed write; the output then holds what the one loop leaves.
  bool write(const ItemBlock& block);
  // The last progress line, and every byte out.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace qk
