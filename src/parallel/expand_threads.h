// Expansion on two threads: one decodes the symbols, the other copies the
// matches and writes the output.
//
// The decoding is serial by the format (each symbol updates the model that
// decodes the next), so two threads are all that pay: the decoder hands
// blocks of items to the writer through a small ring, with at most one
// wait per block, never per item.  The decoder runs off the core of the
// thread that starts it, and a side that waits spins a while first.  Everything observable stays on the calling
// thread, in the order one thread gives it: the output's writes, the
// progress lines, the failure and what was written before it.  The
// decoder's failures (a stream that ends early, a failed read, a match past
// the stored size) travel in its last block, so that the writer raises them
// after the same items as one thread does.
#pragma once

#include <cstdint>
#include <cstdio>

#include "console/console.h"

namespace qk {

// Stored sizes from which two threads pay for their start.
inline constexpr uint32_t TWO_THREAD_EXPAND_SIZE = 1u << 20;

// Threads for a stored size on so many usable cores: 2 for 1 MiB or more on
// two cores or more, else 1.  Counts only, so that a run takes the same path
// at any load.
int expand_threads(uint32_t stored_size, int cores);

// How the expander runs; the result is the same for every choice.  Tests
// force small inputs onto two threads, in small blocks, with it.
struct ExpandTuning {
  int threads = 0;     // 0: expand_threads() for the stored size and the usable cores
  uint32_t block = 0;  // bytes per block handed over, 1..ItemBlock::MAX_BYTES; 0: the most
  int ring = 0;        // blocks in flight, at least 2; 0: the default
};

// expand_streams, on the threads the tuning gives.
void expand_streams_parallel(std::FILE* in, std::FILE* out, std::FILE* console);
void expand_streams_parallel(std::FILE* in, std::FILE* out, std::FILE* console,
                             const ExpandTuning& tuning);
// The same with a console of the caller's (tests give one a clock).
void expand_streams_parallel(std::FILE* in, std::FILE* out, Console& console,
                             const ExpandTuning& tuning);

}  // namespace qk
