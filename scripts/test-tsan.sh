#!/usr/bin/env bash
# The two-thread expander under ThreadSanitizer: builds the codec tests with
# -fsanitize=thread and runs the expander's thread tests, which hand blocks
# over in every size and fail in every way (the corpus files aside, which
# take a minute under it).  A report of a race fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQK_TSAN=ON -DQK_WERROR=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target codec_test
TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" \
  build/tsan/tests/codec_test --gtest_filter='ExpandThreads.*:-ExpandThreads.CorpusFiles*'
