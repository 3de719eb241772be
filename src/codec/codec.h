// The two operations of qk on open streams.
//
// Each runs one whole operation with state of its own, so calls are
// independent.  `in` and `out` are binary stdio streams positioned at their
// start; `console` receives the progress lines and the compressor's report
// (null for silence).  Failures are thrown as CodecError; the output then
// holds what was produced before the failure.
#pragma once

#include <cstdio>

#include "container/failure.h"

namespace qk {

// Compresses all of `in` into `out`.  Throws CodecError with
// Failure::already_compressed for an input that begins with the signature
// (nothing written), Failure::read for an input shorter than 4 bytes.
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

// Expands the compressed file `in` into `out`.
void expand_streams(std::FILE* in, std::FILE* out, std::FILE* console);

}  // namespace qk
