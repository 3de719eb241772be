#include "parallel/expand_threads.h"

#include <atomic>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "parallel/cores.h"
#include "codec/expand_parts.h"
#include "parallel/thread_placement.h"
#include "parallel/word_wait.h"

namespace qk {

namespace {

// Blocks in flight by default: 16 blocks of up to 16 KB of output.
constexpr int DEFAULT_RING = 16;

// A pause within a spin, where the processor has one.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// One count that one side raises and the other waits on.  The waiter spins
// first, about as long as a few blocks take to decode: the side that waits
// (mostly the writer) then keeps its core and needs no wake, which costs a
// system call and, on a virtual machine, more than a block's hand-over.
// Past that it sleeps until the count reaches a level it names, half a ring
// ahead, so that a slow side wakes it once per half ring; the raiser wakes
// it only then, or when told the count is final.
class alignas(64) Counter {
 public:
#if defined(__SANITIZE_THREAD__)
  // Every load of a spin is a call there: the tests would crawl.
  static constexpr int SPINS = 1 << 6;
#else
  static constexpr int SPINS = 1 << 14;
#endif

  uint32_t get() const { return count_.load(std::memory_order_acquire); }

  void raise(uint32_t to, bool final) {
    // Stored before the level is read, as the waiter stores its level
    // before it reads the count: one of the two sees the other's store.
    count_.store(to, std::memory_order_seq_cst);
    const uint32_t level = level_.load(std::memory_order_seq_cst);
    if (final || (level != 0 && int32_t(to - level) >= 0)) wake_one(count_);
  }

  // Waits until the count passes `above`: spins a while, then sleeps until
  // it reaches `level` (or `final()` holds).
  template <class Final>
  void wait(uint32_t above, uint32_t level, Final final) {
    uint32_t c;
    for (int k = 0; k < SPINS; ++k) {
      c = count_.load(std::memory_order_acquire);
      if (int32_t(c - above) > 0) return;
      relax();
    }
    level_.store(level, std::memory_order_seq_cst);
    for (;;) {
      c = count_.load(std::memory_order_seq_cst);
      if (int32_t(c - level) >= 0 || (int32_t(c - above) > 0 && final())) break;
      wait_word(count_, c, std::memory_order_acquire);
    }
    level_.store(0, std::memory_order_relaxed);
  }

 private:
  std::atomic<uint32_t> count_{0};
  std::atomic<uint32_t> level_{0};  // 0: nobody waits
};

// The ring between the two threads.  `filled` counts the blocks the decoder
// has handed over, `emptied` those the writer has given back; block i lives
// in slot i % size.
class BlockRing {
 public:
  explicit BlockRing(uint32_t size)
      : size_(size), half_(size / 2), blocks_(std::make_unique_for_overwrite<ItemBlock[]>(size)) {}

  ItemBlock& slot(uint32_t i) { return blocks_[i % size_]; }

  // Decoder: waits until block i may be filled; false once the writer stopped.
  bool wait_free(uint32_t i) {
    // Slot i is free once i - size + 1 blocks are emptied.
    const uint32_t need = i - size_ + 1;
    emptied_.wait(need - 1, need - 1 + half_, [this] { return stopped(); });
    return !stopped();
  }
  void hand_over(uint32_t i, bool last) {
    if (last) decoder_done_.store(true, std::memory_order_release);
    filled_.raise(i + 1, last);
  }

  // Writer: waits until block i is filled.
  void wait_filled(uint32_t i) {
    filled_.wait(i, i + half_, [this] { return decoder_done_.load(std::memory_order_acquire); });
  }
  void give_back(uint32_t i) { emptied_.raise(i + 1, false); }
  // The writer is done, early or not: the decoder stops at its next block.
  void stop() {
    stop_.store(true, std::memory_order_release);
    emptied_.raise(emptied_.get() + 1, true);
  }

 private:
  bool stopped() const { return stop_.load(std::memory_order_acquire); }

  const uint32_t size_, half_;
  std::unique_ptr<ItemBlock[]> blocks_;
  Counter filled_, emptied_;
  std::atomic<bool> decoder_done_{false};
  std::atomic<bool> stop_{false};
};

void decode_blocks(ExpandDecoder& decoder, BlockRing& ring, uint32_t bytes) {
  for (uint32_t i = 0; ring.wait_free(i); ++i) {
    ItemBlock& block = ring.slot(i);
    decoder.decode(block, bytes);
    const bool last = block.end != ItemBlock::End::more;
    ring.hand_over(i, last);
    if (last) return;
  }
}

// The decoder thread ends with the scope, also when the writer throws.
class DecoderThread {
 public:
  DecoderThread(ExpandDecoder& decoder, BlockRing& ring, uint32_t bytes)
      : ring_(ring), thread_(decode_blocks, std::ref(decoder), std::ref(ring), bytes) {
    keep_off_this_core(thread_);
  }
  ~DecoderThread() {
    ring_.stop();
    thread_.join();
  }
  DecoderThread(const DecoderThread&) = delete;
  DecoderThread& operator=(const DecoderThread&) = delete;

 private:
  BlockRing& ring_;
  std::thread thread_;
};

// False, with nothing read or written, when no thread could be started.
bool expand_two_threads(std::FILE* in, std::FILE* out, Console& console, uint32_t stored_size,
                        const ExpandTuning& tuning) {
  const uint32_t bytes =
      tuning.block == 0 || tuning.block > ItemBlock::MAX_BYTES ? ItemBlock::MAX_BYTES : tuning.block;
  BlockRing ring(uint32_t(tuning.ring >= 2 ? tuning.ring : DEFAULT_RING));
  ExpandDecoder decoder(in, stored_size);
  ExpandWriter writer(out, console, stored_size);
  std::optional<DecoderThread> thread;
  try {
    thread.emplace(decoder, ring, bytes);
  } catch (const std::system_error&) {
    return false;
  }
  for (uint32_t i = 0;; ++i) {
    ring.wait_filled(i);
    const ItemBlock& block = ring.slot(i);
    const bool more = writer.write(block) && block.end == ItemBlock::End::more;
    ring.give_back(i);
    if (!more) break;
  }
  thread.reset();
  writer.finish();
  return true;
}

}  // namespace

int expand_threads(uint32_t stored_size, int cores) {
  return stored_size >= TWO_THREAD_EXPAND_SIZE && cores >= 2 ? 2 : 1;
}

namespace {

void expand_after_header(std::FILE* in, std::FILE* out, Console& console, uint32_t stored_size,
                         const ExpandTuning& tuning) {
  // The cores are counted only where they could matter.
  const int threads = tuning.threads > 0                         ? tuning.threads
                      : stored_size < TWO_THREAD_EXPAND_SIZE ? 1
                                                             : expand_threads(stored_size, usable_cores());
  if (threads < 2 || !expand_two_threads(in, out, console, stored_size, tuning))
    expand_body(in, out, console, stored_size);
}

}  // namespace

void expand_streams_parallel(std::FILE* in, std::FILE* out, Console& console,
                             const ExpandTuning& tuning) {
  const uint32_t stored_size = read_expand_header(in);
  if (stored_size == 0) return expand_nothing(out);
  expand_after_header(in, out, console, stored_size, tuning);
}

void expand_streams_parallel(std::FILE* in, std::FILE* out, std::FILE* console_file,
                             const ExpandTuning& tuning) {
  const uint32_t stored_size = read_expand_header(in);
  if (stored_size == 0) return expand_nothing(out);
  Console console(console_file);
  expand_after_header(in, out, console, stored_size, tuning);
}

void expand_streams_parallel(std::FILE* in, std::FILE* out, std::FILE* console) {
  expand_streams_parallel(in, out, console, ExpandTuning{});
}

}  // namespace qk
