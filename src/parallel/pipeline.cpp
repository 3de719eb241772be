#include "parallel/pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "match_finder/tree_share.h"
#include "parallel/pipeline_tuning.h"
#include "parallel/tree_plan.h"
#include "parallel/word_wait.h"

namespace qk {

namespace {


uint64_t now_ns() {
  using namespace std::chrono;
  return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

// Waits until `ready()` holds, sleeping on `gen` between checks; `gen` is
// bumped by whoever changes what `ready` looks at.
template <class Ready>
void wait_for(std::atomic<uint32_t>& gen, Ready ready) {
  for (;;) {
    const uint32_t g = gen.load(std::memory_order_acquire);
    if (ready()) return;
    wait_word(gen, g, std::memory_order_acquire);
  }
}

void bump(std::atomic<uint32_t>& gen) {
  gen.fetch_add(1, std::memory_order_release);
  wake_all(gen);
}

// The input, read in blocks by the coding thread, and the shares that find
// the matches, one per thread; thread 0 codes as well.  Every thread runs
// its shares ahead of the coding as far as the held blocks allow, so that
// the swings of each share's work even out; the shares wait for each other
// only at a plan, and not for the coding.
class MatchPipeline final : public MatchSource {
 public:
  MatchPipeline(ByteSource& source, int threads, uint64_t block, int coder_alone)
      : MatchSource(block),
        source_(source),
        threads_(threads),
        coder_alone_(coder_alone),
        block_(block),
        slot_blocks_(PipelineTuning::BLOCK_SLOTS),
        slots_(block * slot_blocks_),
        input_(slots_) {
    for (int i = 0; i < threads_; ++i) {
      shares_.push_back(std::make_unique<Share>(owner_, uint8_t(i), slots_));
    }
  }
  ~MatchPipeline() override {
    stop_.store(true, std::memory_order_release);
    bump(gen_);
    for (std::thread& w : workers_) w.join();
  }

  // Reads the first blocks, shares out the trees, starts the other threads
  // and finds the matches of position 0.
  void start() {
    read_ahead();
    first_plan(input_.data(), std::min(avail_.load(), slots_), threads_, owner_);
    // Both plan slots: the first plan is the coder's until block FIRST_PLAN.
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

  uint64_t size() const override {
    return eof_.load(std::memory_order_acquire) ? total_ : UINT64_MAX;
  }
  uint64_t bytes_read() const override { return avail_.load(std::memory_order_acquire); }

  // While other threads finish block b, thread 0 runs its own shares ahead
  // instead of sleeping.  The coder reads, by a position's first byte, the
  // results of the share that owned its tree in the plan of that block.
  BlockMatches prepare(uint64_t b) override {
    for (;;) {
      const uint32_t g = gen_.load(std::memory_order_acquire);
      read_ahead();
      if (all_done(b)) break;
      if (!run_local()) wait_word(gen_, g, std::memory_order_acquire);
    }
    coding_began_ = now_ns();
    return {input_.data(), slots_ - 1, plan_results_[plan_index(b) % 2], nullptr};
  }

  void coded(uint64_t b, uint64_t items) override {
    coding_ns_.store(coding_ns_.load(std::memory_order_relaxed) + now_ns() - coding_began_,
                     std::memory_order_relaxed);
    block_items_[b % ITEM_SLOTS].store(uint32_t(items), std::memory_order_relaxed);
    coded_.store(b + 1, std::memory_order_release);
    bump(gen_);
  }

 private:
  struct Share {
    Share(const uint8_t* owner, uint8_t id, uint64_t slots) : tree(owner, id), results(slots) {}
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
  // b (weigh_coding), from the costs and times since the last plan.
  double coding_visits(const double* cost, uint64_t b) {
    const double guess = PipelineTuning::CODING_VISITS * double((b - last_plan_) * block_);
    const uint64_t coded = coded_.load(std::memory_order_acquire);
    const uint64_t coding_ns = coding_ns_.load(std::memory_order_relaxed);
    const uint64_t coded_blocks = coded - coded_at_plan_;
    // Thread 0 codes behind the shares: its time per block coded since.
    const double coding = double(coding_ns - coding_ns_at_plan_) /
                          double(std::max<uint64_t>(coded_blocks, 1)) * double(b - last_plan_);
    coded_at_plan_ = coded;
    coding_ns_at_plan_ = coding_ns;
    if (coded_blocks == 0) return guess;
    double visits[256] = {}, tree_ns[256] = {};
    for (int t = 0; t < 256; ++t) visits[owner_[t]] += cost[t];
    for (int i = 0; i < threads_; ++i) {
      const Share& s = *shares_[std::size_t(i)];
      if (s.local) return guess;
      tree_ns[i] = double(s.tree_ns);
    }
    return weigh_coding(guess, coding, visits, tree_ns, threads_);
  }

  // Shares the trees out again by what each took since the last plan.
  // Every share has finished the blocks before b and waits.
  void replan(uint64_t b) {
    double cost[256];
    for (int t = 0; t < 256; ++t) cost[t] = double(shares_[owner_[t]]->tree.cost(t));
    const bool may_choose = b >= PipelineTuning::PLAN_BLOCKS && may_go_alone();
    const bool alone = may_choose ? choose_alone(cost, b) : alone_;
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
    const uint64_t from = items_from(b), to = items_to(b);
    uint64_t items = 0;
    for (uint64_t k = from; k < to; ++k)
      items += block_items_[k % ITEM_SLOTS].load(std::memory_order_relaxed);
    double visits = 0;
    for (int t = 0; t < 256; ++t) visits += cost[t];
    return qk::choose_alone(coder_alone_, alone_, items, (to - from) * block_, visits,
                            (b - last_plan_) * block_);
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

}  // namespace

std::unique_ptr<MatchSource> start_pipeline(ByteSource& input, int threads, uint64_t block,
                                            int coder_alone) {
  auto pipe = std::make_unique<MatchPipeline>(input, threads, block, coder_alone);
  pipe->start();
  return pipe;
}

}  // namespace qk
