/*
 * Settles the thread count once compress_with reports the input's size, then builds the match
 * source to suit: OneThreadMatches for one thread, a started pipeline for more.
 */
#include "parallel/compressor.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "codec/one_thread_matches.h"
#include "parallel/cores.h"
#include "parallel/pipeline.h"
#include "parallel/pipeline_tuning.h"

namespace qk {

int thread_count(uint64_t size, int asked) {
  // A request skips the size and core tests; the cap keeps share numbers within the pipeline's
  // uint8_t owner table.
  if (asked > 0) return std::min(asked, 255);
  if (size < PipelineTuning::THREADED_MIN_SIZE) return 1;
  const int threads = std::min(usable_cores(), PipelineTuning::MAX_THREADS);
  // Only a count of exactly two must also pass the second size threshold; three or more threads go
  // ahead.
  return threads == 2 && size < PipelineTuning::TWO_THREADS_MIN_SIZE ? 1 : threads;
}

void compress_streams(std::FILE* in, std::FILE* out, std::FILE* console) {
  compress_streams(in, out, console, CompressTuning{});
}

void compress_streams(std::FILE* in, std::FILE* out, std::FILE* console,
                      const CompressTuning& tuning) {
  // A tuning block of 1000 becomes 512 here, and 10 is first raised to 64.
  const auto open_matches = [&](ByteSource& input, uint64_t size) -> std::unique_ptr<MatchSource> {
    // Blocks are a power of two, so that positions map to slots by a mask.
    const uint64_t block = tuning.block ? std::bit_floor(std::max<uint64_t>(tuning.block, 64))
                                        : PipelineTuning::BLOCK;
    const int threads = thread_count(size, tuning.threads);
    if (threads == 1) return std::make_unique<OneThreadMatches>(input, block);
    return start_pipeline(input, threads, block, tuning.coder_alone);
  };
  compress_with(in, out, console, open_matches);
}

}  // namespace qk
