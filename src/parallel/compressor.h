// The compressor as the program and the library run it: on as many threads
// as pay for the input's size and the usable cores.
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/codec.h"

namespace qk {

// Compresses all of `in` into `out`, as compress_with (codec.h) does.
void compress_streams(std::FILE* in, std::FILE* out, std::FILE* console);

// How the compressor spreads its match search; the output is the same for
// every choice.  Tests force small inputs onto several threads with it.
struct CompressTuning {
  int threads = 0;  // 0: as many as pay for the input's size and the usable cores
  // Positions per block; 0: the default, else rounded down to a power of two
  // of at least 64.
  uint32_t block = 0;
  // With two threads, whether one thread runs every tree and the other only
  // codes, chosen at each plan from the one at block 32 on (the third): -1
  // when the coding weighs enough against the trees, 1 always, 0 never, 2 at
  // every other plan (which tests both changes).
  int coder_alone = -1;
};
void compress_streams(std::FILE* in, std::FILE* out, std::FILE* console,
                      const CompressTuning& tuning);

// The threads for an input of `size` bytes: `asked` if it is set (at most
// 255), else one below THREADED_MIN_SIZE and up to MAX_THREADS of the
// usable cores above (pipeline_tuning.h).
int thread_count(uint64_t size, int asked);

}  // namespace qk
