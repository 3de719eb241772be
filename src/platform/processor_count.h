// What the system says about the processors this process may use.
#pragma once

#include <string>
#include <vector>

namespace qk::platform {

// The processors in the process's affinity (the set it may run on), at
// least 1.
int affinity_processors();

// The CPU quota of the process's control group, as the text of its limit
// files ("QUOTA PERIOD" or "max PERIOD"), one text per version of the
// interface; empty texts where a file is absent, and none on a system
// without control groups.
std::vector<std::string> cpu_quota_texts();

}  // namespace qk::platform
