#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/codec.h"
#include "codec/match_source.h"
#include "console/console.h"
#include "container/bit_stream.h"
#include "container/format.h"
#include "entropy/huffman.h"
#include "entropy/position_code.h"
#include "match_finder/tree_share.h"

namespace qk {

namespace {

// Finds the input's size and leaves it positioned at its start.
uint64_t input_size(std::FILE* in) {
  if (fseeko(in, 0, SEEK_END) != 0) fatal_error(Failure::read);
  const off_t end = ftello(in);
  if (end < 0) fatal_error(Failure::read);
  if (fseeko(in, 0, SEEK_SET) != 0) fatal_error(Failure::read);
  return uint64_t(end);
}

void print_report(std::FILE* console, uint64_t bytes_in, uint64_t bytes_out) {
  if (!console) return;
  std::fprintf(console, "input: %llu bytes                              \n",
               (unsigned long long)bytes_in);
  std::fprintf(console, "output: %llu bytes\n", (unsigned long long)bytes_out);
  std::fprintf(console, "output/input: %.3f\n", double(bytes_out) / double(bytes_in));
}

// Progress lines: one whenever the bytes read, min(n, j + 60) after an
// item that ends at j, pass the next multiple of REPORT_STEP.
struct Progress {
  Console& console;
  uint64_t size;
  uint64_t next = 0;  // the bytes read that the next line waits for
  // The first j that passes it, given the input's end n: a test of j alone
  // per item.
  uint64_t due(uint64_t n) const {
    if (next >= n) return UINT64_MAX;
    return next + 1 > MAX_MATCH ? next + 1 - MAX_MATCH : 0;
  }
  void report(uint64_t j, uint64_t n) {
    console.progress(std::min(n, j + MAX_MATCH), size);
    next += REPORT_STEP;
  }
};

// Codes the items that start before `end`, from position j, and returns
// where the next one starts; `items` is how many it coded.  Only a block
// that ends within 60 bytes of the input's end n may hold a match that must
// be cut short, so the others skip the test.  The writer is copied in and
// out so that its bits stay in registers rather than in memory that every
// stored word may alias; kept out of line, since inlined into the caller it
// had its locals on the stack.
template <bool NearEnd>
[[gnu::noinline]] uint64_t code_block(HuffDecoder& model, WideBitWriter& out,
                                      BlockMatches in, uint64_t j, uint64_t end,
                                      uint64_t n, Progress& progress, uint64_t& items) {
  WideBitWriter writer = out;
  uint64_t count = 0;
  uint64_t due = progress.due(n);
  while (j < end) {
    const uint32_t m = in.match(j);
    int match_len = match_length(m);
    if (NearEnd && uint64_t(match_len) > n - j) match_len = int(n - j);
    if (match_len <= MATCH_THRESHOLD) {
      match_len = 1;
      const HuffBits c = huff_encode_placed(model, in.byte(j));
      put_bits(writer, c.value, c.length);
    } else {
      // The length's code and the offset's in one call.
      const HuffBits c = huff_encode_placed(model, FIRST_LENGTH_SYMBOL - 3 + match_len);
      const PositionBits p = position_bits(match_offset(m));
      put_bits(writer, uint64_t(c.value) << p.length | p.value, c.length + p.length);
    }
    j += unsigned(match_len);
    ++count;
    if (j >= due) {
      progress.report(j, n);
      due = progress.due(n);
    }
  }
  out = writer;
  items = count;
  return j;
}

}  // namespace

void compress_with(std::FILE* in, std::FILE* out, std::FILE* console_file,
                   const OpenMatches& open_matches) {
  uint8_t first[4];
  if (std::fread(first, 1, 4, in) != 4) fatal_error(Failure::read);
  if (std::memcmp(first, SIGNATURE, 4) == 0) fatal_error(Failure::already_compressed);
  const uint64_t size = input_size(in);
  if (size > UINT32_MAX) fatal_error(Failure::too_large);
  // Four bytes were read, so a smaller size means the file is not what it was.
  if (size < 4) fatal_error(Failure::size_changed);

  ByteSink sink(out);
  uint8_t header[HEADER_SIZE];
  std::memcpy(header, SIGNATURE, 4);
  store_le32(header + 4, uint32_t(size));
  sink.write(header, HEADER_SIZE);

  Console console(console_file);
  auto source = std::make_unique<ByteSource>(in, size);
  // The model with the expander's table, whose places spare the coder the
  // walk through the tree's top levels.
  auto model = std::make_unique<HuffDecoder>();
  WideBitWriter writer{&sink};
  huff_decoder_init(*model);
  std::unique_ptr<MatchSource> matches = open_matches(*source, size);
  const uint64_t block = matches->block();

  // Position j is coded next; the input ends at n (known once read, and
  // always once fewer than 60 bytes remain past a block).
  uint64_t j = 0;
  Progress progress{console, size};
  for (uint64_t b = 0;; ++b) {
    const BlockMatches found = matches->prepare(b);
    const uint64_t n = matches->size();
    const uint64_t block_end = std::min((b + 1) * block, n);
    uint64_t items;
    j = n - block_end < MAX_MATCH
            ? code_block<true>(*model, writer, found, j, block_end, n, progress, items)
            : code_block<false>(*model, writer, found, j, block_end, n, progress, items);
    matches->coded(b, items);
    if (j >= n) break;
  }
  const uint64_t bytes_in = matches->bytes_read();
  matches.reset();

  flush_bits(writer);
  // The header promised `size` bytes; anything else is not a faithful copy.
  if (bytes_in != size || source->beyond_limit()) fatal_error(Failure::size_changed);
  sink.flush();
  console.finish();
  print_report(console_file, bytes_in, writer.bytes_out);
}

}  // namespace qk
