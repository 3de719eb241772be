#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "codec/codec.h"
#include "codec/expand_parts.h"
#include "console/console.h"
#include "container/format.h"
#include "entropy/huffman.h"
#include "entropy/position_code.h"

namespace qk {

namespace {

// The coded stream, read in large blocks and seen through a 64-bit window
// that is loaded once per item: no branch per bit, no call per byte.  The
// place of the next bit lives in the expander's registers as a Cursor, not
// in this object: kept here, it went through memory on every item, since
// the model's calls might, for all the compiler knows, change it.
class BlockBitReader {
 public:
  static constexpr std::size_t BLOCK = 1 << 17;
  static constexpr std::size_t LOOKAHEAD = 8;  // bytes one window load reads
  static constexpr std::size_t PAD = 16;       // zero bytes past the end of the file

  // The next bit, counted in bits from the start of the block.
  using Cursor = uint64_t;

  explicit BlockBitReader(std::FILE* in) : in_(in) {}

  // Reads the first block.
  Cursor start() { return fill(0); }

  // The next bits, left-aligned; at least 57 are valid (an item needs at
  // most 21 + 14) while low() is false.  Bits past the end of the file read
  // as zero.
  uint64_t window(Cursor c) const { return load_be64(buf_ + (c >> 3)) << (c & 7); }

  // Takes `n` bits.  Fails once a consumed bit lies past the end of the
  // file; padding bits and read-ahead are never consumed, so they never
  // count.  No call here: an item is taken without one, so that the
  // decoder's values need not be kept in memory across it.
  void consume(Cursor& c, unsigned n) {
    c += n;
    if (c > last_bit_) fatal_error(Failure::truncated);
  }

  // True once the window after the next item could run past the bytes
  // read: refill() must come after this item, and the window be loaded
  // again.  The mark lies 4 bytes further from the end than one window
  // needs, as far as an item (35 bits at most) moves the cursor, so that
  // the window loaded before the refill is right too.
  bool low(Cursor c) const { return c >= refill_at_; }
  Cursor refill(Cursor c) { return fill(c); }

 private:
  Cursor fill(uint64_t bit) {
    const std::size_t from = std::size_t(bit >> 3);
    const std::size_t keep = end_ - from;
    std::memmove(buf_, buf_ + from, keep);
    const std::size_t want = BLOCK - keep;
    const std::size_t got = std::fread(buf_ + keep, 1, want, in_);
    end_ = keep + got;
    if (got < want) {
      if (std::ferror(in_)) fatal_error(Failure::read);
      std::memset(buf_ + end_, 0, PAD);
      refill_at_ = UINT64_MAX;  // nothing more to read
      last_bit_ = uint64_t(end_) * 8;
    } else {
      refill_at_ = uint64_t(end_ - LOOKAHEAD - 4) * 8;
    }
    return bit & 7;
  }

  std::FILE* in_;
  std::size_t end_ = 0;  // bytes of the block read from the file
  uint64_t refill_at_ = 0;
  uint64_t last_bit_ = UINT64_MAX;  // the cursor at the end of the file, once read
  uint8_t buf_[BLOCK + PAD];
};

// The produced bytes, decoded straight into a large block behind the last
// 4096 bytes (the ring, laid out flat) and written in big writes.
class BlockOutput {
 public:
  static constexpr std::size_t HISTORY = WINDOW_SIZE;
  static constexpr std::size_t BLOCK = 1 << 18;
  static constexpr std::size_t SLACK = 64;  // a match copy overshoots by up to 15

  explicit BlockOutput(std::FILE* out) : out_(out) {
    // The ring before the first item, oldest byte first: positions
    // 4036..4095 (zero bytes), then 0..4035 (spaces).
    std::memset(buf_, 0, WINDOW_SIZE - FIRST_POS);
    std::memset(buf_ + (WINDOW_SIZE - FIRST_POS), ' ', FIRST_POS);
  }
  BlockOutput(const BlockOutput&) = delete;
  BlockOutput& operator=(const BlockOutput&) = delete;
  // After a failure the file keeps what was produced up to it.
  ~BlockOutput() { write_pending(); }

  // Where the next item goes; an item may write up to 60 + 15 bytes there.
  uint8_t* pos() const { return pos_; }
  // Moves past an item.  Once `room()` is used up, flush() must follow
  // before the next item.
  void advance(uint8_t* end) { pos_ = end; }
  std::size_t room() const { return std::size_t(buf_ + HISTORY + BLOCK - pos_); }
  void flush() {
    if (pos_ >= buf_ + HISTORY + BLOCK) flush_block();
  }

  // Writes everything and reports a write that failed at any point.
  void finish() {
    if (!write_pending() || std::fflush(out_) != 0 || std::ferror(out_)) fatal_error(Failure::write);
  }

 private:
  bool write_pending() {
    const std::size_t n = std::size_t(pos_ - (buf_ + HISTORY));
    pos_ = buf_ + HISTORY;
    return n == 0 || std::fwrite(buf_ + HISTORY, 1, n, out_) == n;
  }
  void flush_block() {
    uint8_t* const end = pos_;
    if (!write_pending()) fatal_error(Failure::write);
    std::memmove(buf_, end - HISTORY, HISTORY);
  }

  std::FILE* out_;
  uint8_t* pos_ = buf_ + HISTORY;
  uint8_t buf_[HISTORY + BLOCK + SLACK];
};

// Copies a match of `len` bytes that starts `distance` (1..4096) bytes back,
// byte k seeing the bytes stored before it.  May write up to 15 bytes past
// the match.
inline void copy_match(uint8_t* dst, std::size_t distance, std::size_t len) {
  const uint8_t* src = dst - distance;
  if (distance >= 16) {
    // Each 16-byte step reads only bytes already in place.
    for (std::size_t k = 0; k < len; k += 16) std::memcpy(dst + k, src + k, 16);
  } else if (distance == 1) {
    // Whole words of the byte, not memset: no call within an item.
    const uint64_t run = src[0] * 0x0101010101010101u;
    for (std::size_t k = 0; k < len; k += 8) std::memcpy(dst + k, &run, 8);
  } else {
    for (std::size_t k = 0; k < len; ++k) dst[k] = src[k];
  }
}

struct ExpandState {
  HuffDecoder model;
  BlockBitReader in;
  BlockOutput out;
  ExpandState(std::FILE* i, std::FILE* o) : in(i), out(o) {}
};

}  // namespace

uint32_t read_expand_header(std::FILE* in) {
  uint8_t field[4];
  // The signature is read and dropped: any first four bytes are accepted.
  if (std::fread(field, 1, 4, in) != 4) fatal_error(Failure::read);
  if (std::fread(field, 1, 4, in) != 4) fatal_error(Failure::read);
  return load_le32(field);
}

void expand_nothing(std::FILE* out) {
  if (std::fflush(out) != 0 || std::ferror(out)) fatal_error(Failure::write);
}

void expand_streams(std::FILE* in, std::FILE* out, std::FILE* console_file) {
  const uint32_t bytes_in = read_expand_header(in);
  if (bytes_in == 0) return expand_nothing(out);
  Console console(console_file);
  expand_body(in, out, console, bytes_in);
}

void expand_body(std::FILE* in, std::FILE* out, Console& console, uint32_t bytes_in) {
  auto s = std::make_unique<ExpandState>(in, out);
  huff_decoder_init(s->model);

  uint32_t next_report = 0;
  // The end, a progress line and a full output block come only now and
  // then: one test per item finds them all.  Items count by the output
  // place alone, as addresses: a count of their own would be one more value
  // kept across the model's calls, and so in memory.
  uint32_t bytes_written = 0;  // before `mark`, the output place at the last event
  const uint8_t* mark = s->out.pos();
  uintptr_t event_at = uintptr_t(mark) + 1;
  uintptr_t size_at = uintptr_t(mark) + bytes_in;  // where the stored size is reached
  BlockBitReader::Cursor at = s->in.start();
  uint64_t bits = s->in.window(at);
  for (;;) {
    // The item is taken and written, and the next window loaded, before the
    // model counts its symbol: none of it depends on the update.  `bits` is
    // the last window shifted past the last item, good for a symbol's code
    // (21 bits at most) one shift after the last length; the window at
    // `at`, loaded meanwhile, gives the offset's bits.  At least 57 bits of
    // a window are valid, and an item takes at most 35.
    const uint64_t window = s->in.window(at);
    huff_decode_bits(s->model, bits, [&](int c, unsigned used) {
      uint8_t* const o = s->out.pos();
      if (c < FIRST_LENGTH_SYMBOL) {
        s->in.consume(at, used);
        *o = uint8_t(c);
        s->out.advance(o + 1);
      } else {
        const unsigned p = get_position_bits(window << used, used);
        s->in.consume(at, used);
        const uint32_t len = uint32_t(c - (FIRST_LENGTH_SYMBOL - 3));
        // A writer never lets a match run past the stored size; such a
        // stream is damaged, and nothing beyond the stored size is written.
        const uintptr_t left = size_at - uintptr_t(o);
        const bool overrun = len > left;
        const uint32_t take = overrun ? uint32_t(left) : len;
        copy_match(o, p + 1, take);
        s->out.advance(o + take);
        if (overrun) fatal_error(Failure::damaged);
      }
      bits = window << used;
    });
    if (s->in.low(at)) {
      at = s->in.refill(at);
      bits = s->in.window(at);
    }
    if (uintptr_t(s->out.pos()) >= event_at) {
      bytes_written += uint32_t(s->out.pos() - mark);
      s->out.flush();
      if (bytes_written > next_report) {
        console.progress(bytes_written, bytes_in);
        next_report += REPORT_STEP;
      }
      if (bytes_written >= bytes_in) break;
      const uint64_t next_event =
          std::min({uint64_t(bytes_in), uint64_t(next_report) + 1, bytes_written + uint64_t(s->out.room())});
      mark = s->out.pos();
      event_at = uintptr_t(mark) + uintptr_t(next_event - bytes_written);
      size_at = uintptr_t(mark) + uintptr_t(bytes_in - bytes_written);
    }
  }
  console.progress(bytes_written, bytes_in);
  s->out.finish();
}

// The decoding part: the one loop's decoding, with the items stored as
// sequences instead of copied.  The loop state lives in locals while a
// block is filled and in the State between blocks.
struct ExpandDecoder::State {
  HuffDecoder model;
  BlockBitReader in;
  uint32_t bytes_in;
  uint64_t decoded = 0;  // bytes that the items so far produce
  bool started = false;
  BlockBitReader::Cursor at = 0;
  uint64_t bits = 0;
  // The items are stored here first and copied into the block at its end:
  // the writer, on another core, has read the block's lines the last time
  // round, and single stores into them in the decoding loop would each wait
  // for a line to come back; one copy takes them all at once.
  uint32_t sequences[ItemBlock::MAX_SEQUENCES];
  uint8_t literals[sizeof(ItemBlock::literals)];
  State(std::FILE* i, uint32_t size) : in(i), bytes_in(size) {}
};

ExpandDecoder::ExpandDecoder(std::FILE* in, uint32_t stored_size)
    : s_(std::make_unique<State>(in, stored_size)) {
  huff_decoder_init(s_->model);
}

ExpandDecoder::~ExpandDecoder() = default;

void ExpandDecoder::decode(ItemBlock& block, uint32_t bytes) {
  State& s = *s_;
  uint32_t* seq = s.sequences;
  uint8_t* const literals = s.literals;
  uint8_t* lit = literals;
  uint8_t* run = literals;  // where the literals of the open sequence begin
  // Bytes produced in this block, and the count at which it ends.
  uint32_t produced = 0;
  const uint32_t remaining = uint32_t(s.bytes_in - s.decoded);
  const uint32_t end = std::min(bytes, remaining);
  BlockBitReader::Cursor at = s.at;
  uint64_t bits = s.bits;
  block.end = ItemBlock::End::more;
  try {
    if (!s.started) {
      s.started = true;
      at = s.in.start();
      bits = s.in.window(at);
    }
    do {
      // `bits` is the last window shifted past the last item: good for the
      // code of a symbol (21 bits at most), and there one shift after the
      // last length, not a load.  The window at `at`, loaded meanwhile,
      // gives the offset's bits past the symbol's code.
      const uint64_t window = s.in.window(at);
      huff_decode_bits(s.model, bits, [&](int c, unsigned used) {
        if (c < FIRST_LENGTH_SYMBOL) {
          s.in.consume(at, used);
          *lit++ = uint8_t(c);
          ++produced;
        } else {
          const unsigned p = get_position_bits(window << used, used);
          s.in.consume(at, used);
          const uint32_t len = uint32_t(c - (FIRST_LENGTH_SYMBOL - 3));
          // As in the one loop: nothing beyond the stored size.
          const uint32_t left = remaining - produced;
          const bool overrun = len > left;
          const uint32_t take = overrun ? left : len;
          *seq++ = ItemBlock::sequence(uint32_t(lit - run), take, p);
          run = lit;
          produced += take;
          if (overrun) fatal_error(Failure::damaged);
        }
        // At least 57 bits of the window were valid and an item takes at
        // most 35.
        bits = window << used;
      });
      if (s.in.low(at)) {
        at = s.in.refill(at);
        bits = s.in.window(at);
      }
    } while (produced < end);
    s.decoded += produced;
    if (s.decoded >= s.bytes_in) block.end = ItemBlock::End::size_reached;
  } catch (const CodecError& e) {
    // A consumed bit past the end stops before its item; a match past the
    // size and a failed read stop after it, before its progress test.
    block.end = e.failure() == Failure::truncated ? ItemBlock::End::fail : ItemBlock::End::fail_before_test;
    block.failure = e.failure();
  }
  // The literals after the last match close the block; an offset of 15
  // sends their empty match down the copy's plainest branch.
  if (lit != run) *seq++ = ItemBlock::sequence(uint32_t(lit - run), 0, 15);
  block.count = uint32_t(seq - s.sequences);
  std::memcpy(block.sequences, s.sequences, block.count * sizeof *seq);
  std::memcpy(block.literals, s.literals, std::size_t(lit - literals));
  s.at = at;
  s.bits = bits;
}

// The writing part: the one loop's output and events.
struct ExpandWriter::State {
  BlockOutput out;
  Console& console;
  uint32_t bytes_in;
  uint32_t next_report = 0;
  uint32_t bytes_written = 0;  // before `mark`, the output place at the last event
  const uint8_t* mark;
  uintptr_t event_at;
  State(std::FILE* o, Console& c, uint32_t size)
      : out(o), console(c), bytes_in(size), mark(out.pos()), event_at(uintptr_t(mark) + 1) {}

  // The one loop's event, at or past event_at: the output block written
  // when full, the progress line when due.  False once the stored size is
  // reached.
  bool event() {
    bytes_written += uint32_t(out.pos() - mark);
    out.flush();
    if (bytes_written > next_report) {
      console.progress(bytes_written, bytes_in);
      next_report += REPORT_STEP;
    }
    if (bytes_written >= bytes_in) return false;
    const uint64_t next_event =
        std::min({uint64_t(bytes_in), uint64_t(next_report) + 1, bytes_written + uint64_t(out.room())});
    mark = out.pos();
    event_at = uintptr_t(mark) + uintptr_t(next_event - bytes_written);
    return true;
  }

  // One sequence item by item, with the event test after each but the last
  // when `test_last` is false.  False once the stored size is reached.
  bool items(uint32_t v, const uint8_t* lit, bool test_last) {
    const uint32_t n = v >> 18, len = v >> 12 & 63;
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t* const o = out.pos();
      *o = lit[k];
      out.advance(o + 1);
      if (!test_last && len == 0 && k + 1 == n) return true;
      if (uintptr_t(o + 1) >= event_at && !event()) return false;
    }
    if (len == 0) return true;
    uint8_t* const o = out.pos();
    copy_match(o, (v & RING_MASK) + 1, len);
    out.advance(o + len);
    if (!test_last) return true;
    return uintptr_t(o + len) < event_at || event();
  }
};

ExpandWriter::ExpandWriter(std::FILE* out, Console& console, uint32_t stored_size)
    : s_(std::make_unique<State>(out, console, stored_size)) {}

ExpandWriter::~ExpandWriter() = default;

// Literals, 16 bytes at a time: may write up to 15 bytes past them, which
// the next sequence overwrites before it reads them.
inline void copy_literals(uint8_t* dst, const uint8_t* src, std::size_t n) {
  std::memcpy(dst, src, 16);
  for (std::size_t k = 16; k < n; k += 16) std::memcpy(dst + k, src + k, 16);
}

bool ExpandWriter::write(const ItemBlock& block) {
  State& s = *s_;
  const uint32_t* seq = block.sequences;
  const uint8_t* lit = block.literals;
  // The last item of a block that fails before its test goes alone.
  const bool hold_last = block.end == ItemBlock::End::fail_before_test && block.count > 0;
  const uint32_t* const fast_end = block.sequences + block.count - (hold_last ? 1 : 0);
  uint8_t* o = s.out.pos();
  uintptr_t event_at = s.event_at;
  for (; seq < fast_end; ++seq) {
    const uint32_t v = *seq;
    const uint32_t n = v >> 18, len = v >> 12 & 63;
    if (uintptr_t(o + n + len) >= event_at) {
      // An event within this sequence: item by item.
      s.out.advance(o);
      if (!s.items(v, lit, true)) return false;
      lit += n;
      o = s.out.pos();
      event_at = s.event_at;
      continue;
    }
    copy_literals(o, lit, n);
    o += n;
    lit += n;
    copy_match(o, (v & RING_MASK) + 1, len);
    o += len;
  }
  s.out.advance(o);
  if (hold_last) s.items(*seq, lit, false);
  if (block.end == ItemBlock::End::fail || block.end == ItemBlock::End::fail_before_test)
    fatal_error(block.failure);
  return true;
}

void ExpandWriter::finish() {
  s_->console.progress(s_->bytes_written, s_->bytes_in);
  s_->out.finish();
}

}  // namespace qk
