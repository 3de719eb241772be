/*
 * Takes one core out of a thread's affinity mask on Linux.
 */
#include "parallel/thread_placement.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace qk {

void keep_off_this_core(std::thread& t) {
#if defined(__linux__)
  cpu_set_t set;
  // With one core, clearing it would leave the thread an empty set.
  if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2) return;
  const int here = sched_getcpu();
  if (here < 0 || !CPU_ISSET(here, &set)) return;
  CPU_CLR(here, &set);
  pthread_setaffinity_np(t.native_handle(), sizeof set, &set);
#else
  (void)t;
#endif
}

}  // namespace qk
