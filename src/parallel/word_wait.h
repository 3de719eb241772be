// Sleeping until a 32-bit atomic word changes, and waking the sleepers: what
// std::atomic's wait() and notify_*() do.  On Windows this C++ library's
// own wait (a pool of mutexes and condition variables, for systems without
// futexes) can miss a wake-up and sleep for ever, so there the system's
// WaitOnAddress does it.  Elsewhere these are std::atomic's own calls, in
// line.
#pragma once

#include <atomic>
#include <cstdint>

namespace qk {

#ifdef _WIN32
void wait_word(std::atomic<uint32_t>& word, uint32_t old, std::memory_order order);
void wake_one(std::atomic<uint32_t>& word);
void wake_all(std::atomic<uint32_t>& word);
#else
// Returns once `word` no longer holds `old`.
inline void wait_word(std::atomic<uint32_t>& word, uint32_t old, std::memory_order order) {
  word.wait(old, order);
}
inline void wake_one(std::atomic<uint32_t>& word) { word.notify_one(); }
inline void wake_all(std::atomic<uint32_t>& word) { word.notify_all(); }
#endif

}  // namespace qk
