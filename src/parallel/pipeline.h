// The match source of several threads: the trees shared out among them,
// each thread running its share ahead of the coding as far as the held
// blocks allow, the sharing made again from the work measured (tree_plan.h).
// Thread 0, the caller's, codes as well and reads the input.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/match_source.h"

namespace qk {

// A started pipeline of `threads` (2 or more) over `input`; blocks of
// `block` positions (a power of two of at least 64).  coder_alone is
// CompressTuning::coder_alone.
std::unique_ptr<MatchSource> start_pipeline(ByteSource& input, int threads, uint64_t block,
                                            int coder_alone);

}  // namespace qk
