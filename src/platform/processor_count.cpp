#include "platform/processor_count.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace qk::platform {

#ifdef _WIN32

int affinity_processors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  return std::max(1, __builtin_popcountll(uint64_t(process)));
}

std::vector<std::string> cpu_quota_texts() { return {}; }

#else

namespace {

// Plain reads rather than a stream: streams bring the C++ runtime's locale
// code into the program, a larger binary to start on every run.
std::string read_file(const char* path) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[256];
  for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, std::size_t(got));
  ::close(fd);
  return text;
}

}  // namespace

int affinity_processors() {
  cpu_set_t set;
  int cores = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = std::max(1, CPU_COUNT(&set));
  return cores;
}

std::vector<std::string> cpu_quota_texts() {
  // The quota of the process's own group (as a container sees it, at the
  // root), in either version of the interface.
  return {read_file("/sys/fs/cgroup/cpu.max"),
          read_file("/sys/fs/cgroup/cpu/cpu.cfs_quota_us") + " " +
              read_file("/sys/fs/cgroup/cpu/cpu.cfs_period_us")};
}

#endif

}  // namespace qk::platform
