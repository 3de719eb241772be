// A CPU quota caps the compressor's threads: its text, as the control group
// gives it, read into whole cores.
#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <gtest/gtest.h>

#include "parallel/cores.h"

namespace qk {
namespace {

TEST(QuotaCores, ReadsQuotaOverPeriodRoundedUp) {
  const struct {
    const char* text;
    int cores;
  } cases[] = {
      {"200000 100000\n", 2},
      {"150000 100000\n", 2},  // a part of a core still runs a thread
      {"50000 100000\n", 1},
      {"100000 100000", 1},
      {"400000 50000\n", 8},
      {"max 100000\n", 0},  // no quota
      {"-1 100000\n", 0},   // the older interface's "no quota"
      {"", 0},              // no such file
      {"200000", 0},        // no period
      {"0 100000", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(quota_cores(c.text), c.cores) << '"' << c.text << '"';
}

// The processors the process may run on, asked of the system here.
int affinity_count() {
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  EXPECT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  return __builtin_popcountll(process);
#else
  cpu_set_t set;
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  return CPU_COUNT(&set);
#endif
}

TEST(QuotaCores, UsableCoresStayWithinTheAffinity) {
  const int cores = usable_cores();
  EXPECT_GE(cores, 1);
  EXPECT_LE(cores, affinity_count());
}

}  // namespace
}  // namespace qk
