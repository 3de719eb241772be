// The two operations of qk on open streams.
//
// Each runs one whole operation with state of its own, so calls are
// independent.  `in` and `out` are binary stdio streams positioned at their
// start; `console` receives the progress lines and the compressor's report
// (null for silence).  Failures are thrown as CodecError; the output then
// holds what was produced before the failure.
#pragma once

#include <cstdio>

#include "codec/match_source.h"
#include "container/failure.h"

namespace qk {

// Compresses all of `in` into `out`, with the matches of the source that
// `open_matches` makes (one_thread_matches.h, or the pipeline of
// parallel/); the bytes are the same whichever it is.  Throws CodecError
// with Failure::already_compressed for an input that begins with the
// signature (nothing written), Failure::read for an input shorter than 4
// bytes.
void compress_with(std::FILE* in, std::FILE* out, std::FILE* console,
                   const OpenMatches& open_matches);

// Expands the compressed file `in` into `out`.
void expand_streams(std::FILE* in, std::FILE* out, std::FILE* console);

}  // namespace qk
