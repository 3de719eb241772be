#include <cstring>
#include <memory>

#include "codec/codec.h"
#include "codec/console.h"
#include "container/bit_stream.h"
#include "container/format.h"
#include "entropy/huffman.h"
#include "entropy/position_code.h"

namespace qk {

namespace {

struct ExpandState {
  HuffModel model;
  uint8_t window[WINDOW_SIZE] = {};  // positions 4036.. start as zero bytes
};

void read_header(std::FILE* in, uint32_t& original_size) {
  uint8_t field[4];
  // The signature is read and dropped: any first four bytes are accepted.
  if (std::fread(field, 1, 4, in) != 4) fatal_error(Failure::read);
  if (std::fread(field, 1, 4, in) != 4) fatal_error(Failure::read);
  original_size = load_le32(field);
}

}  // namespace

void expand_streams(std::FILE* in, std::FILE* out, std::FILE* console_file) {
  uint32_t bytes_in = 0;
  read_header(in, bytes_in);
  ByteSink sink(out);
  if (bytes_in == 0) {
    sink.flush();
    return;
  }
  Console console(console_file);
  auto source = std::make_unique<ByteSource>(in);
  auto s = std::make_unique<ExpandState>();
  BitReader reader{source.get()};
  huff_init(s->model);
  std::memset(s->window, ' ', FIRST_POS);

  uint8_t* const window = s->window;
  unsigned r = FIRST_POS;
  uint32_t bytes_written = 0;
  uint32_t next_report = 0;
  while (bytes_written < bytes_in) {
    const int c = huff_decode(s->model, reader);
    if (c < FIRST_LENGTH_SYMBOL) {
      if (reader.read_past_end()) fatal_error(Failure::truncated);
      sink.put(uint8_t(c));
      window[r] = uint8_t(c);
      r = (r + 1) & RING_MASK;
      ++bytes_written;
    } else {
      const unsigned p = get_position(reader);
      if (reader.read_past_end()) fatal_error(Failure::truncated);
      const uint32_t len = uint32_t(c - (FIRST_LENGTH_SYMBOL - 3));
      // A writer never lets a match run past the stored size; such a stream
      // is damaged, and nothing beyond the stored size is written.
      const bool overrun = len > bytes_in - bytes_written;
      const uint32_t take = overrun ? bytes_in - bytes_written : len;
      unsigned from = (r - p - 1) & RING_MASK;
      for (uint32_t k = 0; k < take; ++k) {
        const uint8_t b = window[from];
        sink.put(b);
        window[r] = b;
        r = (r + 1) & RING_MASK;
        from = (from + 1) & RING_MASK;
      }
      bytes_written += take;
      if (overrun) fatal_error(Failure::damaged);
    }
    if (bytes_written > next_report) {
      console.progress(bytes_written, bytes_in);
      next_report += REPORT_STEP;
    }
  }
  console.progress(bytes_written, bytes_in);
  sink.flush();
}

}  // namespace qk
