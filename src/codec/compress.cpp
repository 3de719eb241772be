#include <sys/types.h>

#include <cstring>
#include <memory>

#include "codec/codec.h"
#include "codec/console.h"
#include "container/bit_stream.h"
#include "container/format.h"
#include "entropy/huffman.h"
#include "entropy/position_code.h"
#include "match_finder/search_tree.h"

namespace qk {

namespace {

struct CompressState {
  HuffModel model;
  SearchTrees trees;
  // Every byte starts at zero, and the zeros above the initial spaces take
  // part in the first searches, so they shape the output.
  uint8_t window[WINDOW_BYTES] = {};
};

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

}  // namespace

void compress_streams(std::FILE* in, std::FILE* out, std::FILE* console_file) {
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
  auto s = std::make_unique<CompressState>();
  BitWriter writer{&sink};
  SearchTrees& t = s->trees;
  uint8_t* const window = s->window;
  huff_init(s->model);
  tree_init(t);

  unsigned fill_pos = 0;
  unsigned cur_pos = FIRST_POS;
  std::memset(window, ' ', FIRST_POS);
  int ahead_len = 0;
  while (ahead_len < MAX_MATCH) {
    const int c = source->get();
    if (c < 0) break;
    window[FIRST_POS + ahead_len++] = uint8_t(c);
  }
  uint64_t bytes_in = unsigned(ahead_len);
  // The spaces before the first byte are indexed nearest last, so that equal
  // keys keep the nearest position.
  for (int i = 1; i <= MAX_MATCH; ++i) tree_insert(t, window, int(cur_pos) - i);
  tree_insert(t, window, int(cur_pos));

  uint64_t next_report = 0;
  do {
    int match_len = t.match_len;
    if (match_len > ahead_len) match_len = ahead_len;
    if (match_len <= MATCH_THRESHOLD) {
      match_len = 1;
      huff_encode(s->model, writer, window[cur_pos]);
    } else {
      huff_encode(s->model, writer, FIRST_LENGTH_SYMBOL - 3 + match_len);
      put_position(writer, t.match_offset);
    }
    const int step_len = match_len;
    int i = 0;
    for (; i < step_len; ++i) {
      const int c = source->get();
      if (c < 0) break;
      tree_delete(t, int(fill_pos));
      window[fill_pos] = uint8_t(c);
      if (fill_pos < MAX_MATCH - 1) window[WINDOW_SIZE + fill_pos] = uint8_t(c);
      fill_pos = (fill_pos + 1) & RING_MASK;
      cur_pos = (cur_pos + 1) & RING_MASK;
      tree_insert(t, window, int(cur_pos));
    }
    bytes_in += unsigned(i);
    if (bytes_in > next_report) {
      console.progress(bytes_in, size);
      next_report += REPORT_STEP;
    }
    // Past the end of the input: only drop positions and move on.
    for (; i < step_len; ++i) {
      tree_delete(t, int(fill_pos));
      fill_pos = (fill_pos + 1) & RING_MASK;
      cur_pos = (cur_pos + 1) & RING_MASK;
      if (--ahead_len != 0) tree_insert(t, window, int(cur_pos));
    }
  } while (ahead_len > 0);

  flush_bits(writer);
  // The header promised `size` bytes; anything else is not a faithful copy.
  if (bytes_in != size || source->beyond_limit()) fatal_error(Failure::size_changed);
  sink.flush();
  console.finish();
  print_report(console_file, bytes_in, writer.bytes_out);
}

}  // namespace qk
