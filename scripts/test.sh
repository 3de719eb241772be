#!/usr/bin/env bash
# Builds and runs every test, warnings as errors, in two configurations:
# an optimised build, and one under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
run() {
  local name=$1; shift
  echo "== $name"
  cmake -S . -B "build/$name" -DQK_WERROR=ON "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs"
}
# The micro-benchmarks are built here so that they keep compiling.
run release -DCMAKE_BUILD_TYPE=Release -DQK_BUILD_BENCH=ON
# The sanitized build keeps only the portable copy of the search walks, so
# that the copy other processors run is tested too.
run sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQK_SANITIZE=ON -DQK_CPU_CLONES=OFF
# The fuzz programs (clang with libFuzzer, ASan and UBSan) replay their
# seeds, so that the long fuzzing runs by hand keep building and a second
# compiler sees the code.
echo "== fuzz"
scripts/fuzz.sh replay
echo "== tsan (the two-thread expander under ThreadSanitizer)"
scripts/test-tsan.sh
