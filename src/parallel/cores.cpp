#include "parallel/cores.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>

namespace qk {

namespace {

// Reads one number, after any blanks; false when there is none.
bool take_number(std::string_view& text, long long& value) {
  const std::size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return false;
  text.remove_prefix(std::size_t(end - text.data()));
  return true;
}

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

// The smaller of two limits, where 0 is none.
int tighter(int a, int b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

}  // namespace

int quota_cores(std::string_view quota_period) {
  long long quota = 0, period = 0;
  if (!take_number(quota_period, quota) || !take_number(quota_period, period)) return 0;
  if (quota <= 0 || period <= 0) return 0;
  return int(std::min<long long>((quota + period - 1) / period, 1 << 16));
}

int usable_cores() {
  cpu_set_t set;
  int cores = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = std::max(1, CPU_COUNT(&set));
  // The quota of the process's own group (as a container sees it, at the
  // root), in either version of the interface.
  int quota = quota_cores(read_file("/sys/fs/cgroup/cpu.max"));
  quota = tighter(quota, quota_cores(read_file("/sys/fs/cgroup/cpu/cpu.cfs_quota_us") + " " +
                                     read_file("/sys/fs/cgroup/cpu/cpu.cfs_period_us")));
  return quota ? std::min(cores, quota) : cores;
}

}  // namespace qk
