/*
 * Starts from the processors the affinity allows and lowers that to the tightest CPU quota,
 * parsing each quota text in turn.
 */
#include "parallel/cores.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/processor_count.h"

namespace qk {

namespace {

// Reads one number, after any blanks; false when there is none.
bool take_number(std::string_view& text, long long& value) {
  const std::size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A word such as "max" fails here, which quota_cores turns into 0, no limit.
  if (ec != std::errc()) return false;
  text.remove_prefix(std::size_t(end - text.data()));
  return true;
}

// The smaller of two limits, where 0 is none.
int tighter(int a, int b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

}  // namespace

int quota_cores(std::string_view quota_period) {
  long long quota = 0, period = 0;
  if (!take_number(quota_period, quota) || !take_number(quota_period, period)) return 0;
  // Also keeps a zero period out of the division below.
  if (quota <= 0 || period <= 0) return 0;
  // Rounds up: 150000 over 100000 gives 249999 / 100000 = 2 cores.
  return int(std::min<long long>((quota + period - 1) / period, 1 << 16));
}

int usable_cores() {
  const int cores = platform::affinity_processors();
  int quota = 0;
  for (const std::string& text : platform::cpu_quota_texts())
    quota = tighter(quota, quota_cores(text));
  // Zero means no text set a limit, so the affinity count stands.
  return quota ? std::min(cores, quota) : cores;
}

}  // namespace qk
