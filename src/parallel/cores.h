// How many cores the compressor's threads can keep busy.
#pragma once

#include <string_view>

namespace qk {

// The cores this process may run on, capped by a CPU quota of its control
// group: threads beyond the quota are throttled, not run side by side.
int usable_cores();

// The cores a quota allows, rounded up, from text as "QUOTA PERIOD" (two
// numbers of microseconds, or "max" for no quota); 0 when the text sets no
// limit or cannot be read.
int quota_cores(std::string_view quota_period);

}  // namespace qk
