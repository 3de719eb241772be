#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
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
#include "platform/word_wait.h"

namespace qk {

namespace {

// Positions per block: the unit in which shares run ahead and the coder
// follows.  BLOCK_SLOTS blocks of input and of results are held at once, so
// memory stays the same whatever the input size.
constexpr uint64_t BLOCK = 1 << 14;
constexpr uint64_t BLOCK_SLOTS = 8;
// One thread runs its share just before coding, so holding blocks ahead
// buys nothing there; it needs only the block being coded and the 119 bytes
// read past its end.
uint64_t slot_blocks(int threads, uint64_t block) {
  return threads > 1 ? BLOCK_SLOTS : std::bit_ceil(1 + (2 * MAX_MATCH - 1 + block - 1) / block);
}
// Every this many blocks the trees are shared out again by the work they
// took, since the input may change its nature on the way; the first plans
// come sooner, to replace the guess made before any work was measured.
constexpr uint64_t PLAN_BLOCKS = 32;
constexpr uint64_t FIRST_PLAN = 8;
// With two threads, splitting the trees costs each share much more than
// its part (a part per position, fewer walks side by side).  Where coding
// weighs about as much as the trees, one thread that runs every tree as a
// sole share while the other only codes is faster.  So from block
// PLAN_BLOCKS on, each plan chooses: that way when the blocks before it
// coded at least ALONE_ITEMS_PER_VISIT items per node visit of the trees,
// and back to a split when, that way, they coded fewer than SPLIT_ITEMS
// items per position (a sole share counts no visits).  (On two cores, alone
// against split: random bytes and data periodic near the window size, 0.15
// to 0.19 items per visit and 1 per position, 8-12 % faster alone; binaries
// at 0.06-0.08 per visit and 0.4-0.6 per position, a few % either way with
// the machine's load; text, images and counting data at 0.005-0.045 per
// visit and 0.03-0.3 per position, 5-30 % slower.)  Counts, not times: an
// input chooses the same way on any machine and at any load.
constexpr double ALONE_ITEMS_PER_VISIT = 0.1;
constexpr double SPLIT_ITEMS = 0.4;
// Items are counted per block; a plan at block b counts the blocks from b -
// PLAN_BLOCKS - BLOCK_SLOTS to b - BLOCK_SLOTS, all coded by then (the
// coding lags the trees by BLOCK_SLOTS blocks at most) and not yet written
// over in a ring of ITEM_SLOTS.
constexpr uint64_t ITEM_SLOTS = 64;
static_assert(ITEM_SLOTS >= PLAN_BLOCKS + 2 * BLOCK_SLOTS);
// Below this size one thread does everything: such a file takes a few tens
// of milliseconds, too little for threads to matter.
constexpr uint64_t THREADED_MIN_SIZE = 256 << 10;
// Two threads need a longer input to pay: the coding thread runs trees as
// well, and splitting the trees costs each share a part per position.
constexpr uint64_t TWO_THREADS_MIN_SIZE = 1 << 20;
// More threads than this do not pay: the largest tree alone is about a
// fifth of the tree work on text, and each share pays a part per position.
// Six ran 13-23 % faster than four on text and binaries; eight gained
// little more and lost on some.
constexpr int MAX_THREADS = 6;
// Coding one position costs about as much as this many node visits; the
// thread that codes takes that much less of the trees.  A guess, until the
// coding and the trees were timed.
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

uint64_t now_ns() {
  using namespace std::chrono;
  return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

// Gives each tree to a thread so that the loads come out even: the
// costliest trees first, each to the least loaded thread, which for thread
// 0 starts with its coding.
void share_out(const double* cost, double coding, int threads, uint8_t* owner) {
  int order[256];
  for (int b = 0; b < 256; ++b) order[b] = b;
  std::stable_sort(order, order + 256, [&](int a, int b) { return cost[a] > cost[b]; });
  // Nothing allocated: a worker thread may make the plan.
  double load[256] = {};
  load[0] = coding;
  for (int b : order) {
    const auto least = std::min_element(load, load + threads);
    *least += cost[b];
    owner[b] = uint8_t(least - load);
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
    platform::wait_word(gen, g, std::memory_order_acquire);
  }
}

void bump(std::atomic<uint32_t>& gen) {
  gen.fetch_add(1, std::memory_order_release);
  platform::wake_all(gen);
}

// The input, read in blocks by the coding thread, and the shares that find
// the matches, one per thread; thread 0 codes as well.  Every thread runs
// its shares ahead of the coding as far as the held blocks allow, so that
// the swings of each share's work even out; the shares wait for each other
// only at a plan, and not for the coding.
class MatchPipeline {
 public:
  MatchPipeline(ByteSource& source, int threads, uint64_t block, int coder_alone)
      : source_(source),
        threads_(threads),
        coder_alone_(coder_alone),
        block_(block),
        slot_blocks_(slot_blocks(threads, block)),
        slots_(block * slot_blocks_),
        input_(slots_) {
    for (int i = 0; i < threads_; ++i) {
      shares_.push_back(std::make_unique<Share>(owner_, uint8_t(i), threads_ == 1, slots_));
    }
  }
  ~MatchPipeline() {
    stop_.store(true, std::memory_order_release);
    bump(gen_);
    for (std::thread& w : workers_) w.join();
  }

  // Reads the first blocks, shares out the trees, starts the other threads
  // and finds the matches of position 0.
  void start() {
    read_ahead();
    if (threads_ > 1) first_plan(input_.data(), std::min(avail_.load(), slots_), threads_, owner_);
    // Both slots: with one thread no plan is ever made, yet blocks still
    // alternate between them.
    for (int p = 0; p < 2; ++p) {
      std::copy(owner_, owner_ + 256, plans_[p]);
      set_plan_results(p);
    }
    for (auto& s : shares_) s->tree.start(view(), avail_, &s->results[0]);
    int runners = 1;
    for (int i = 1; i < threads_; ++i) {
      try {
        workers_.emplace_back([this, i] { work(i); });
        ++runners;
      } catch (const std::system_error&) {
        // Fewer threads than asked: thread 0 runs the missing shares.
        for (int k = i; k < threads_; ++k) shares_[std::size_t(k)]->local = true;
        break;
      }
    }
    // No worker reaches a plan before thread 0 reads more input.
    runners_.store(runners, std::memory_order_release);
  }

  uint64_t size() const { return eof_.load(std::memory_order_acquire) ? total_ : UINT64_MAX; }
  uint64_t bytes_read() const { return avail_.load(std::memory_order_acquire); }

  // Makes the matches of block b ready, and enough input for coding it:
  // 119 bytes past its end (a step may end 59 past it and read 60 ahead).
  // Blocks before b must be coded.  While other threads finish block b,
  // thread 0 runs its own shares ahead instead of sleeping.
  void prepare(uint64_t b) {
    for (;;) {
      const uint32_t g = gen_.load(std::memory_order_acquire);
      read_ahead();
      if (all_done(b)) break;
      if (!run_local()) platform::wait_word(gen_, g, std::memory_order_acquire);
    }
    coding_results_ = plan_results_[plan_index(b) % 2];
    coding_began_ = now_ns();
  }

  // What the coder reads of the prepared block, to be held in registers:
  // the input and, by a position's first byte, the results of the share
  // that owned its tree in the plan of that block.  A sole share's results
  // are read straight, without the two loads before them that the next
  // item waits for.
  struct Coding {
    const uint8_t* input;
    uint64_t mask;
    const uint32_t* const* results;
    const uint32_t* sole;  // null unless one share has all the trees
    uint8_t byte(uint64_t j) const { return input[j & mask]; }
    uint32_t match(uint64_t j) const {
      return sole ? sole[j & mask] : results[byte(j)][j & mask];
    }
  };
  Coding coding() const {
    return {input_.data(), slots_ - 1, coding_results_,
            threads_ == 1 ? shares_[0]->results.data() : nullptr};
  }

  // Block b is coded, in `items` items: its input and result slots may be
  // reused.
  void coded(uint64_t b, uint64_t items) {
    coding_ns_.store(coding_ns_.load(std::memory_order_relaxed) + now_ns() - coding_began_,
                     std::memory_order_relaxed);
    block_items_[b % ITEM_SLOTS].store(uint32_t(items), std::memory_order_relaxed);
    coded_.store(b + 1, std::memory_order_release);
    bump(gen_);
  }

 private:
  struct Share {
    Share(const uint8_t* owner, uint8_t id, bool sole, uint64_t slots)
        : tree(owner, id, sole), results(slots) {}
    TreeShare tree;
    std::vector<uint32_t> results;  // by position, modulo the slots
    bool local = false;             // run by thread 0
    bool idle = false;              // its trees given away, while thread 0 only codes
    uint64_t tree_ns = 0;           // time spent running it since the last plan
    alignas(64) std::atomic<uint64_t> done{0};  // blocks finished
  };

  InputView view() const { return {input_.data(), slots_ - 1}; }

  // The results table of plan slot p, from plans_[p]: one load less per
  // coded item than going through the share.
  void set_plan_results(int p) {
    for (int t = 0; t < 256; ++t) plan_results_[p][t] = shares_[plans_[p][t]]->results.data();
  }

  // Plans are made after FIRST_PLAN and twice FIRST_PLAN blocks, to replace
  // the first guess by what was measured, then every PLAN_BLOCKS blocks.  A
  // plan lasts at least as long as the coding may lag, so the coder needs
  // only the last two.
  bool plan_at(uint64_t b) const {
    return threads_ > 1 &&
           (b == FIRST_PLAN || b == 2 * FIRST_PLAN || (b > 0 && b % PLAN_BLOCKS == 0));
  }
  static uint64_t plan_index(uint64_t b) {
    return b < FIRST_PLAN ? 0 : b < 2 * FIRST_PLAN ? 1 : b < PLAN_BLOCKS ? 2 : 2 + b / PLAN_BLOCKS;
  }
  static_assert(FIRST_PLAN >= BLOCK_SLOTS && 2 * FIRST_PLAN < PLAN_BLOCKS);

  bool all_done(uint64_t b) const {
    for (const auto& s : shares_) {
      if (s->done.load(std::memory_order_acquire) <= b) return false;
    }
    return true;
  }

  // Whether block b may be run: its input is read 59 bytes past its end and
  // its result slots are coded.  False as well past the end of the input.
  bool runnable(uint64_t b) const {
    const bool read = eof_.load(std::memory_order_acquire)
                          ? !past_end(b)
                          : avail_.load(std::memory_order_acquire) >= (b + 1) * block_ + MAX_MATCH;
    return read && b < coded_.load(std::memory_order_acquire) + slot_blocks_;
  }

  bool past_end(uint64_t b) const {
    return eof_.load(std::memory_order_acquire) && b * block_ >= total_;
  }

  // Block b's operations for one share; block 0 starts at position 1, since
  // start() made position 0's.
  void run_share(Share& s, uint64_t b) {
    const uint64_t from = b * block_, to = std::min(from + block_, size());
    const uint64_t first = std::max<uint64_t>(from, 1);
    const uint64_t began = now_ns();
    if (first < to && !s.idle)
      s.tree.run(view(), first, to, stored_end(), &s.results[first & (slots_ - 1)]);
    s.tree_ns += now_ns() - began;
    s.done.store(b + 1, std::memory_order_release);
  }

  uint64_t stored_end() const {
    return eof_.load(std::memory_order_acquire) ? total_ : avail_.load(std::memory_order_acquire);
  }

  // Runs the next block of thread 0's shares if it needs no waiting;
  // returns whether it did.
  bool run_local() {
    const uint64_t a = local_next_;
    if (!runnable(a)) return false;
    if (plan_at(a) && !planned(a)) {
      if (arrived_ != a) {
        arrived_ = a;
        arrive(a);
      }
      if (!planned(a)) return false;
    }
    for (auto& s : shares_) {
      if (&s == &shares_[0] || s->local) run_share(*s, a);
    }
    ++local_next_;
    return true;
  }

  bool planned(uint64_t b) const {
    return planned_.load(std::memory_order_acquire) >= plan_index(b);
  }

  // A thread whose shares have all finished the blocks before b says so;
  // the last one to get there makes the plan, while the others wait.
  void arrive(uint64_t b) {
    if (arrivals_.fetch_add(1, std::memory_order_acq_rel) + 1 <
        runners_.load(std::memory_order_acquire)) {
      return;
    }
    arrivals_.store(0, std::memory_order_relaxed);
    replan(b);
    planned_.store(plan_index(b), std::memory_order_release);
    bump(gen_);
  }

  // How many node visits thread 0's coding is worth in the plan after block
  // b: the visits by which thread 0 had fewer than the others, plus half the
  // time by which it was busier, at the mean price of a visit.  Measured
  // times correct what visits miss (a part per position, trees that cost
  // more per visit, unequal cores); half, so that a plan does not swing past
  // the balance.  At least half the coding's own time: a tree too big to
  // balance must not go to the thread that codes.
  double coding_visits(const double* cost, uint64_t b) {
    const double guess = CODING_VISITS * double((b - last_plan_) * block_);
    const uint64_t coded = coded_.load(std::memory_order_acquire);
    const uint64_t coding_ns = coding_ns_.load(std::memory_order_relaxed);
    const uint64_t coded_blocks = coded - coded_at_plan_;
    // Thread 0 codes behind the shares: its time per block coded since.
    const double coding = double(coding_ns - coding_ns_at_plan_) /
                          double(std::max<uint64_t>(coded_blocks, 1)) * double(b - last_plan_);
    coded_at_plan_ = coded;
    coding_ns_at_plan_ = coding_ns;
    if (coded_blocks == 0) return guess;
    double visits[256] = {};
    for (int t = 0; t < 256; ++t) visits[owner_[t]] += cost[t];
    double all_v = 0, all_t = 0, others_v = 0, others_t = 0;
    for (int i = 0; i < threads_; ++i) {
      const Share& s = *shares_[std::size_t(i)];
      if (s.local) return guess;
      all_v += visits[i];
      all_t += double(s.tree_ns);
      if (i > 0) {
        others_v += visits[i] / (threads_ - 1);
        others_t += double(s.tree_ns) / (threads_ - 1);
      }
    }
    if (all_v == 0 || all_t == 0) return guess;
    const double busy = double(shares_[0]->tree_ns) + coding;
    const double price = all_t / all_v;
    return std::max(coding / 2 / price, others_v - visits[0] + (busy - others_t) / 2 / price);
  }

  // Shares the trees out again by what each took since the last plan.
  // Every share has finished the blocks before b and waits.
  void replan(uint64_t b) {
    double cost[256];
    for (int t = 0; t < 256; ++t) cost[t] = double(shares_[owner_[t]]->tree.cost(t));
    const bool alone = b >= PLAN_BLOCKS && may_go_alone() ? choose_alone(cost, b) : alone_;
    const double coding = coding_visits(cost, b);
    uint8_t owner[256];
    if (alone) {
      std::fill(owner, owner + 256, uint8_t(1));
    } else if (alone_) {
      // Back to a split: share 0 takes the ring as it now is, and the trees
      // go out by the ring's bytes, since a sole share counted no costs.
      // (Not by the input held: thread 0 may be reading into it.)
      shares_[1]->tree.become_shared();
      shares_[0]->tree.copy_ring(shares_[1]->tree);
      shares_[0]->idle = false;
      first_plan(shares_[0]->tree.ring(), WINDOW_SIZE, threads_, owner);
    } else {
      share_out(cost, coding, threads_, owner);
    }
    for (int t = 0; t < 256; ++t) {
      if (owner[t] != owner_[t]) shares_[owner[t]]->tree.take_tree(shares_[owner_[t]]->tree, t);
    }
    std::copy(owner, owner + 256, owner_);
    std::copy(owner, owner + 256, plans_[plan_index(b) % 2]);
    set_plan_results(int(plan_index(b) % 2));
    for (auto& s : shares_) {
      s->tree.reset_costs();
      s->tree_ns = 0;
    }
    if (alone && !alone_) {
      shares_[1]->tree.become_sole();
      shares_[0]->idle = true;
    }
    alone_ = alone;
    last_plan_ = b;
  }

  // Whether thread 0 may only code: two threads, the second running share 1.
  bool may_go_alone() const { return threads_ == 2 && !shares_[1]->local && coder_alone_ != 0; }

  // Whether thread 0 only codes from block b on, by the counts (see
  // ALONE_ITEMS_PER_VISIT), or as CompressTuning::coder_alone forces.
  bool choose_alone(const double* cost, uint64_t b) const {
    if (coder_alone_ == 1) return true;
    if (coder_alone_ == 2) return !alone_;
    const uint64_t to = b - BLOCK_SLOTS, from = to > PLAN_BLOCKS ? to - PLAN_BLOCKS : 0;
    uint64_t items = 0;
    for (uint64_t k = from; k < to; ++k)
      items += block_items_[k % ITEM_SLOTS].load(std::memory_order_relaxed);
    const double items_rate = double(items) / double((to - from) * block_);
    if (alone_) return items_rate >= SPLIT_ITEMS;
    double visits = 0;
    for (int t = 0; t < 256; ++t) visits += cost[t];
    return items_rate >= ALONE_ITEMS_PER_VISIT * visits / double((b - last_plan_) * block_);
  }

  // Reads every block whose slot is free: one that no thread still needs.
  void read_ahead() {
    bool more = false;
    while (!eof_.load(std::memory_order_relaxed) &&
           avail_.load(std::memory_order_relaxed) <
               (coded_.load(std::memory_order_relaxed) + slot_blocks_) * block_) {
      const uint64_t at = avail_.load(std::memory_order_relaxed);
      const std::size_t got = source_.read(&input_[at & (slots_ - 1)], block_);
      if (got < block_) {
        total_ = at + got;
        eof_.store(true, std::memory_order_release);
      }
      avail_.store(at + got, std::memory_order_release);
      more = true;
    }
    if (more) bump(gen_);
  }

  // The loop of threads 1 and up: each block once it may run and, at a
  // plan, once the plan is made.
  void work(int id) {
    Share& s = *shares_[std::size_t(id)];
    for (uint64_t b = 0;; ++b) {
      bool stop = false;
      wait_for(gen_, [&] {
        if (stop_.load(std::memory_order_acquire)) return stop = true;
        return runnable(b) || past_end(b);
      });
      if (stop || past_end(b)) return;
      if (plan_at(b)) {
        arrive(b);
        wait_for(gen_, [&] {
          if (stop_.load(std::memory_order_acquire)) return stop = true;
          return planned(b);
        });
        if (stop) return;
      }
      run_share(s, b);
      bump(gen_);
    }
  }

  ByteSource& source_;
  const int threads_;
  const int coder_alone_;  // CompressTuning::coder_alone
  const uint64_t block_;
  const uint64_t slot_blocks_;  // blocks held
  const uint64_t slots_;        // positions held
  uint8_t owner_[256] = {};  // the owners the shares run by; all 0 until planned
  uint8_t plans_[2][256] = {};  // the owners by plan, for the coder
  const uint32_t* plan_results_[2][256] = {};  // their results, by first byte
  const uint32_t* const* coding_results_ = nullptr;  // those of the block being coded
  std::vector<uint8_t> input_;
  std::vector<std::unique_ptr<Share>> shares_;
  std::vector<std::thread> workers_;
  std::atomic<uint64_t> avail_{0};
  std::atomic<bool> eof_{false};
  uint64_t total_ = 0;  // set before eof_
  std::atomic<uint64_t> coded_{0};
  std::atomic<uint64_t> planned_{0};  // the index of the last plan made
  std::atomic<int> runners_{1};       // threads that run shares
  std::atomic<int> arrivals_{0};      // of those, the ones waiting for the next plan
  std::atomic<bool> stop_{false};
  bool alone_ = false;  // thread 0 only codes (plans set it and read it)
  std::atomic<uint32_t> gen_{0};  // input read, blocks coded or run, plans, stop
  uint64_t local_next_ = 0;       // thread 0's next block
  uint64_t arrived_ = 0;          // the last plan block thread 0 arrived at
  // Thread 0's time coding, and its counts at the last plan.
  std::atomic<uint64_t> coding_ns_{0};
  std::atomic<uint32_t> block_items_[ITEM_SLOTS] = {};  // items coded, by block
  uint64_t coding_began_ = 0;
  uint64_t last_plan_ = 0, coded_at_plan_ = 0, coding_ns_at_plan_ = 0;
};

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
                                      MatchPipeline::Coding in, uint64_t j, uint64_t end,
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

int thread_count(uint64_t size, int asked) {
  if (asked > 0) return std::min(asked, 255);
  if (size < THREADED_MIN_SIZE) return 1;
  const int threads = std::min(usable_cores(), MAX_THREADS);
  return threads == 2 && size < TWO_THREADS_MIN_SIZE ? 1 : threads;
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
  // The model with the expander's table, whose places spare the coder the
  // walk through the tree's top levels.
  auto model = std::make_unique<HuffDecoder>();
  WideBitWriter writer{&sink};
  huff_decoder_init(*model);
  // Blocks are a power of two, so that positions map to slots by a mask.
  const uint64_t block =
      tuning.block ? std::bit_floor(std::max<uint64_t>(tuning.block, 64)) : BLOCK;
  auto pipe = std::make_unique<MatchPipeline>(*source, thread_count(size, tuning.threads), block,
                                              tuning.coder_alone);
  pipe->start();

  // Position j is coded next; the input ends at n (known once read, and
  // always once fewer than 60 bytes remain past a block).
  uint64_t j = 0;
  Progress progress{console, size};
  for (uint64_t b = 0;; ++b) {
    pipe->prepare(b);
    const uint64_t n = pipe->size();
    const uint64_t block_end = std::min((b + 1) * block, n);
    uint64_t items;
    j = n - block_end < MAX_MATCH
            ? code_block<true>(*model, writer, pipe->coding(), j, block_end, n, progress, items)
            : code_block<false>(*model, writer, pipe->coding(), j, block_end, n, progress, items);
    pipe->coded(b, items);
    if (j >= n) break;
  }
  const uint64_t bytes_in = pipe->bytes_read();
  pipe.reset();

  flush_bits(writer);
  // The header promised `size` bytes; anything else is not a faithful copy.
  if (bytes_in != size || source->beyond_limit()) fatal_error(Failure::size_changed);
  sink.flush();
  console.finish();
  print_report(console_file, bytes_in, writer.bytes_out);
}

}  // namespace qk
