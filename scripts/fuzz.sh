#!/usr/bin/env bash
# Long fuzzing runs by hand: scripts/fuzz.sh expand|round_trip [seconds] [jobs]
# Builds the libFuzzer programs with clang under ASan and UBSan, then fuzzes
# one target, starting from its seed corpus in fuzz/corpus/<target>.  New
# inputs collect in build/fuzz/run/<target>/work (the seeds stay untouched),
# crashes in build/fuzz/run/<target>/artifacts, the jobs' logs beside them.
# Copy a crash that you fix into fuzz/corpus/<target> so that every test run
# replays it.
#
# scripts/fuzz.sh replay builds both programs and runs each once over its
# seeds; the test command does, so that this build cannot rot unseen.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh expand|round_trip|replay [seconds] [jobs]}
seconds=${2:-600}
jobs=${3:-2}
scripts/deps.sh
scripts/deps.sh "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a):libclang-rt-dev"
CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQK_BUILD_FUZZ=ON -DQK_BUILD_TESTS=OFF -DQK_WERROR=ON >/dev/null
if [ "$target" = replay ]; then
  cmake --build build/fuzz -j "$(nproc)" --target fuzz_expand fuzz_round_trip
  for t in expand round_trip; do
    build/fuzz/fuzz/fuzz_$t -runs=0 "fuzz/corpus/$t"
  done
  exit 0
fi
cmake --build build/fuzz -j 4 --target "fuzz_$target"
seeds=$PWD/fuzz/corpus/$target
program=$PWD/build/fuzz/fuzz/fuzz_$target
# Each target runs in a folder of its own: the jobs' logs (fuzz-<n>.log)
# would clash otherwise.
run=build/fuzz/run/$target
mkdir -p "$run/work" "$run/artifacts"
cd "$run"
exec "$program" work "$seeds" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
  -max_len=65536 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=artifacts/ -print_final_stats=1
