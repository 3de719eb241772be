#include "parallel/word_wait.h"

#ifdef _WIN32
#include <windows.h>

#include <synchapi.h>

namespace qk {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

void wait_word(std::atomic<uint32_t>& word, uint32_t old, std::memory_order order) {
  // WaitOnAddress may also return without a change: look again.
  while (word.load(order) == old) WaitOnAddress(&word, &old, sizeof old, INFINITE);
}

void wake_one(std::atomic<uint32_t>& word) { WakeByAddressSingle(&word); }

void wake_all(std::atomic<uint32_t>& word) { WakeByAddressAll(&word); }

}  // namespace qk
#endif
