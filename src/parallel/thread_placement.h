// Keeping a helper thread off the core of the thread that starts it.
//
// Two threads that hand work to each other tend to be put on one core by
// the scheduler, each woken beside the one that woke it, where they take
// turns instead of running side by side.
#pragma once

#include <thread>

namespace qk {

// Lets `t` run on every core this process may use but the one the calling
// thread runs on now; does nothing where only one core is usable or the
// platform has no such call.
void keep_off_this_core(std::thread& t);

}  // namespace qk
