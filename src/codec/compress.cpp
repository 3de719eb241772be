#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "codec/console.h"
#include "codec/cores.h"
#include "codec/match_scan.h"
#include "container/bit_stream.h"
#include "container/format.h"
#include "entropy/huffman.h"
#include "entropy/position_code.h"

namespace qk {

namespace {

// Positions per block: the unit in which shares run ahead and the coder
// follows.  BLOCK_SLOTS blocks of input and of results are held at once, so
// memory stays the same whatever the input size.
constexpr uint64_t BLOCK = 1 << 14;
constexpr uint64_t BLOCK_SLOTS = 8;
// Every this many blocks the trees are shared out again by the work they
// took, since the input may change its nature on the way.
constexpr uint64_t PLAN_BLOCKS = 32;
// Below this size one thread does everything: such a file takes a few tens
// of milliseconds, too little for threads to matter.
constexpr uint64_t THREADED_MIN_SIZE = 256 << 10;
// More threads than this do not pay: the largest tree alone is about a
// fifth of the tree work on text.
constexpr int MAX_THREADS = 4;
// Coding one position costs about as much as this many node visits; the
// thread that codes takes that much less of the trees.
constexpr double CODING_VISITS = 3.0;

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

// Gives each tree to a thread so that the loads come out even: the
// costliest trees first, each to the least loaded thread, which for thread
// 0 starts with its coding.
void share_out(const double* cost, double coding, int threads, uint8_t* owner) {
  int order[256];
  for (int b = 0; b < 256; ++b) order[b] = b;
  std::stable_sort(order, order + 256, [&](int a, int b) { return cost[a] > cost[b]; });
  std::vector<double> load(std::size_t(threads), 0.0);
  load[0] = coding;
  for (int b : order) {
    const auto least = std::min_element(load.begin(), load.end());
    *least += cost[b];
    owner[b] = uint8_t(least - load.begin());
  }
}

// The first plan, before any work was measured: an insertion walks about
// log2 of its tree's size.
void first_plan(const uint8_t* sample, uint64_t len, int threads, uint8_t* owner) {
  uint64_t count[256] = {};
  for (uint64_t i = 0; i < len; ++i) ++count[sample[i]];
  double cost[256];
  for (int b = 0; b < 256; ++b) {
    const double in_window = double(WINDOW_SIZE) * double(count[b]) / double(len);
    cost[b] = double(count[b]) * (1 + std::log2(1 + in_window));
  }
  share_out(cost, CODING_VISITS * double(len), threads, owner);
}

// Waits until `ready()` holds, sleeping on `gen` between checks; `gen` is
// bumped by whoever changes what `ready` looks at.
template <class Ready>
void wait_for(std::atomic<uint32_t>& gen, Ready ready) {
  for (;;) {
    const uint32_t g = gen.load(std::memory_order_acquire);
    if (ready()) return;
    gen.wait(g, std::memory_order_acquire);
  }
}

void bump(std::atomic<uint32_t>& gen) {
  gen.fetch_add(1, std::memory_order_release);
  gen.notify_all();
}

// The input, read in blocks by the coding thread, and the shares that find
// the matches, one per thread; thread 0 codes as well.
class MatchPipeline {
 public:
  MatchPipeline(ByteSource& source, int threads, uint64_t block)
      : source_(source),
        threads_(threads),
        block_(block),
        slots_(block * BLOCK_SLOTS),
        input_(slots_) {
    for (int i = 0; i < threads_; ++i) {
      shares_.push_back(std::make_unique<Share>(owner_, uint8_t(i), slots_));
    }
  }
  ~MatchPipeline() {
    stop_.store(true, std::memory_order_release);
    bump(coder_gen_);
    for (std::thread& w : workers_) w.join();
  }

  // Reads the first blocks, shares out the trees, starts the other threads
  // and finds the matches of block 0 that thread 0 owns.
  void start() {
    read_ahead();
    if (threads_ > 1) first_plan(input_.data(), std::min(avail_.load(), slots_), threads_, owner_);
    for (auto& s : shares_) s->tree.start(view(), avail_, &s->results[0]);
    for (int i = 1; i < threads_; ++i) {
      try {
        workers_.emplace_back([this, i] { work(i); });
      } catch (const std::system_error&) {
        // Fewer threads than asked: thread 0 runs the missing shares.
        for (int k = i; k < threads_; ++k) shares_[std::size_t(k)]->local = true;
        break;
      }
    }
  }

  uint64_t size() const { return eof_.load(std::memory_order_acquire) ? total_ : UINT64_MAX; }
  uint8_t byte(uint64_t k) const { return input_[k & (slots_ - 1)]; }
  uint64_t bytes_read() const { return avail_.load(std::memory_order_acquire); }

  // Makes the matches of block b ready, and enough input for coding it:
  // 119 bytes past its end (a step may end 59 past it and read 60 ahead).
  // Blocks before b must be coded.
  void prepare(uint64_t b) {
    read_ahead();
    if (b % PLAN_BLOCKS == 0 && b > 0 && threads_ > 1) replan(b);
    const uint64_t from = b * block_, to = std::min(from + block_, size());
    for (auto& s : shares_) {
      if (&s == &shares_[0] || s->local) run_share(*s, b, from, to);
    }
    for (auto& s : shares_) {
      if (s->done.load(std::memory_order_acquire) > b) continue;
      read_ahead();
      wait_for(worker_gen_, [&] { return s->done.load(std::memory_order_acquire) > b; });
    }
  }

  // The match at position j of the prepared block.
  uint32_t match(uint64_t j) const {
    return shares_[owner_[byte(j)]]->results[j & (slots_ - 1)];
  }

  // Block b is coded: its input and result slots may be reused.
  void coded(uint64_t b) {
    coded_.store(b + 1, std::memory_order_release);
    bump(coder_gen_);
  }

 private:
  struct Share {
    Share(const uint8_t* owner, uint8_t id, uint64_t slots) : tree(owner, id), results(slots) {}
    TreeShare tree;
    std::vector<uint32_t> results;  // by position, modulo the slots
    bool local = false;             // run by thread 0
    alignas(64) std::atomic<uint64_t> done{0};  // blocks finished
  };

  InputView view() const { return {input_.data(), slots_ - 1}; }

  // Block b's operations for one share; block 0 starts at position 1, since
  // start() made position 0's.
  void run_share(Share& s, uint64_t b, uint64_t from, uint64_t to) {
    const uint64_t first = std::max<uint64_t>(from, 1);
    if (first < to) s.tree.run(view(), first, to, stored_end(), &s.results[first & (slots_ - 1)]);
    s.done.store(b + 1, std::memory_order_release);
  }

  uint64_t stored_end() const {
    return eof_.load(std::memory_order_acquire) ? total_ : avail_.load(std::memory_order_acquire);
  }

  // Shares the trees out again by what each took since the last plan.  The
  // other threads wait at block b for it, all before b is done.
  void replan(uint64_t b) {
    for (auto& s : shares_) {
      wait_for(worker_gen_, [&] { return s->done.load(std::memory_order_acquire) >= b; });
    }
    double cost[256];
    for (int t = 0; t < 256; ++t) cost[t] = double(shares_[owner_[t]]->tree.cost(t));
    uint8_t owner[256];
    share_out(cost, CODING_VISITS * double(PLAN_BLOCKS * block_), threads_, owner);
    for (int t = 0; t < 256; ++t) {
      if (owner[t] != owner_[t]) shares_[owner[t]]->tree.take_tree(shares_[owner_[t]]->tree, t);
    }
    std::copy(owner, owner + 256, owner_);
    for (auto& s : shares_) s->tree.reset_costs();
    planned_.store(b / PLAN_BLOCKS, std::memory_order_release);
    bump(coder_gen_);
  }

  // Reads every block whose slot is free: one that no thread still needs.
  void read_ahead() {
    bool more = false;
    while (!eof_.load(std::memory_order_relaxed) &&
           avail_.load(std::memory_order_relaxed) <
               (coded_.load(std::memory_order_relaxed) + BLOCK_SLOTS) * block_) {
      const uint64_t at = avail_.load(std::memory_order_relaxed);
      const std::size_t got = source_.read(&input_[at & (slots_ - 1)], block_);
      if (got < block_) {
        total_ = at + got;
        eof_.store(true, std::memory_order_release);
      }
      avail_.store(at + got, std::memory_order_release);
      more = true;
    }
    if (more) bump(coder_gen_);
  }

  // The loop of threads 1 and up: each block once its input (59 bytes past
  // its end) is read, its result slot is free and its plan is made.
  void work(int id) {
    Share& s = *shares_[std::size_t(id)];
    for (uint64_t b = 0;; ++b) {
      const uint64_t from = b * block_;
      bool stop = false;
      wait_for(coder_gen_, [&] {
        if (stop_.load(std::memory_order_acquire)) return stop = true;
        const bool read = eof_.load(std::memory_order_acquire) ||
                          avail_.load(std::memory_order_acquire) >= from + block_ + MAX_MATCH;
        return read && coded_.load(std::memory_order_acquire) + BLOCK_SLOTS > b &&
               planned_.load(std::memory_order_acquire) >= b / PLAN_BLOCKS;
      });
      if (stop) return;
      const uint64_t end = eof_.load(std::memory_order_acquire) ? total_ : UINT64_MAX;
      if (from >= end) return;
      run_share(s, b, from, std::min(from + block_, end));
      bump(worker_gen_);
    }
  }

  ByteSource& source_;
  const int threads_;
  const uint64_t block_;
  const uint64_t slots_;  // positions held: BLOCK_SLOTS blocks
  uint8_t owner_[256] = {};  // all trees to thread 0 until planned
  std::vector<uint8_t> input_;
  std::vector<std::unique_ptr<Share>> shares_;
  std::vector<std::thread> workers_;
  std::atomic<uint64_t> avail_{0};
  std::atomic<bool> eof_{false};
  uint64_t total_ = 0;  // set before eof_
  std::atomic<uint64_t> coded_{0};
  std::atomic<uint64_t> planned_{0};  // plans made, in PLAN_BLOCKS
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> coder_gen_{0};   // input read, blocks coded, plans, stop
  std::atomic<uint32_t> worker_gen_{0};  // blocks finished
};

int thread_count(uint64_t size, int asked) {
  if (asked > 0) return std::min(asked, 255);
  if (size < THREADED_MIN_SIZE) return 1;
  return std::min(usable_cores(), MAX_THREADS);
}

}  // namespace

void compress_streams(std::FILE* in, std::FILE* out, std::FILE* console_file) {
  compress_streams(in, out, console_file, CompressTuning{});
}

void compress_streams(std::FILE* in, std::FILE* out, std::FILE* console_file,
                      const CompressTuning& tuning) {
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
  auto model = std::make_unique<HuffModel>();
  WideBitWriter writer{&sink};
  huff_init(*model);
  // Blocks are a power of two, so that positions map to slots by a mask.
  const uint64_t block =
      tuning.block ? std::bit_floor(std::max<uint64_t>(tuning.block, 64)) : BLOCK;
  auto pipe = std::make_unique<MatchPipeline>(*source, thread_count(size, tuning.threads), block);
  pipe->start();

  // Position j is coded next; the input ends at n (known once read).
  uint64_t j = 0;
  uint64_t bytes_in = 0;
  uint64_t next_report = 0;
  for (uint64_t b = 0;; ++b) {
    pipe->prepare(b);
    const uint64_t n = pipe->size();
    const uint64_t block_end = std::min((b + 1) * block, n);
    while (j < block_end) {
      int match_len = match_length(pipe->match(j));
      const uint64_t ahead = n - j;  // n is known whenever fewer than 60 remain
      if (uint64_t(match_len) > ahead) match_len = int(ahead);
      if (match_len <= MATCH_THRESHOLD) {
        match_len = 1;
        const HuffBits c = huff_encode_bits(*model, pipe->byte(j));
        put_bits(writer, c.value, c.length);
      } else {
        // The length's code and the offset's in one call.
        const HuffBits c = huff_encode_bits(*model, FIRST_LENGTH_SYMBOL - 3 + match_len);
        const PositionBits p = position_bits(match_offset(pipe->match(j)));
        put_bits(writer, uint64_t(c.value) << p.length | p.value, c.length + p.length);
      }
      j += unsigned(match_len);
      // The compressor reads 60 bytes ahead of the next position to code.
      bytes_in = std::min(n, j + MAX_MATCH);
      if (bytes_in > next_report) {
        console.progress(bytes_in, size);
        next_report += REPORT_STEP;
      }
    }
    pipe->coded(b);
    if (j >= n) break;
  }
  bytes_in = pipe->bytes_read();
  pipe.reset();

  flush_bits(writer);
  // The header promised `size` bytes; anything else is not a faithful copy.
  if (bytes_in != size || source->beyond_limit()) fatal_error(Failure::size_changed);
  sink.flush();
  console.finish();
  print_report(console_file, bytes_in, writer.bytes_out);
}

}  // namespace qk
