#!/usr/bin/env bash
# Builds and runs every test, warnings as errors: an optimised build and one
# under AddressSanitizer and UndefinedBehaviorSanitizer on this machine, the
# fuzz programs replaying their seeds, and the same test programs cross-built
# for Linux on aarch64 and s390x (big-endian) and run under qemu-user, with
# the corpus checked byte for byte against this machine's build.  Ends with a
# summary: how many tests passed, failed and were skipped, and why.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh lintian python3
jobs=$(nproc)
mkdir -p build
export QK_TEST_NOTES=$PWD/build/test-notes.txt
: >"$QK_TEST_NOTES"
run() {
  local name=$1; shift
  echo "== $name"
  cmake -S . -B "build/$name" -DQK_WERROR=ON "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs" \
    --output-junit "$PWD/build/$name/junit.xml"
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
for machine in aarch64 s390x; do
  scripts/test-cross.sh "$machine" build/release/qk
done
scripts/test-windows.sh build/release/qk
results=()
for name in release sanitize aarch64 aarch64-sanitize s390x s390x-sanitize windows; do
  results+=("$name=build/$name/junit.xml")
done
echo "== summary"
scripts/test-summary.py --notes "$QK_TEST_NOTES" "${results[@]}"
