// Waiting on a word (parallel/word_wait.h): no wake-up may get lost.
#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "parallel/word_wait.h"

namespace qk {
namespace {

// Keeps the process, and the threads it starts, on at most two processors
// while it lives: the waits then come in the thousands, where a lost
// wake-up shows.
class TwoProcessors {
 public:
  TwoProcessors() {
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return;
    saved_ = process;
    DWORD_PTR two = process & (~process + 1);  // the lowest processor
    two |= (process & ~two) & (~(process & ~two) + 1);
    SetProcessAffinityMask(GetCurrentProcess(), two);
#else
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
      if (CPU_ISSET(cpu, &saved_)) CPU_SET(cpu, &two), ++kept;
    sched_setaffinity(0, sizeof two, &two);
#endif
  }
  ~TwoProcessors() {
#ifdef _WIN32
    if (saved_) SetProcessAffinityMask(GetCurrentProcess(), saved_);
#else
    sched_setaffinity(0, sizeof saved_, &saved_);
#endif
  }

 private:
#ifdef _WIN32
  DWORD_PTR saved_ = 0;
#else
  cpu_set_t saved_;
#endif
};

// Three threads hand a counter round; each waits for its turn on the word.
// A wake-up that gets lost makes this wait for ever (the test times out).
TEST(WordWait, ThreadsTakingTurnsNeverMissAWakeUp) {
  const TwoProcessors two;
  std::atomic<uint32_t> turn{0};
  constexpr uint32_t kRounds = 200000, kThreads = 3;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&turn, t] {
      for (uint32_t i = t; i < kRounds; i += kThreads) {
        for (uint32_t seen; (seen = turn.load(std::memory_order_acquire)) != i;)
          wait_word(turn, seen, std::memory_order_acquire);
        turn.store(i + 1, std::memory_order_release);
        wake_all(turn);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(turn.load(), kRounds);
}

}  // namespace
}  // namespace qk
