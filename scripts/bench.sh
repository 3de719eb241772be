#!/usr/bin/env bash
# Builds qk in Release and times `qk e` / `qk d` against gzip -1/-6/-9,
# bzip2, xz and zstd on a folder of files: their concatenation and its five
# largest files, every round trip checked.  Writes docs/benchmark.md and
# docs/benchmark.svg (or the --out prefix).
#
#   scripts/bench.sh [options] [FOLDER]     FOLDER defaults to ../shared/corpus
#     --runs N        timed runs per case, median reported (default 5)
#     --cores LIST    pin every timed process to these cores (taskset -c), e.g. 0,1
#     --tools LIST    a subset of qk,gzip-1,gzip-6,gzip-9,bzip2,xz,zstd
#     --interleave    time the runs in rounds, every tool in turn, instead of each
#                     tool's runs one after another by hyperfine (steadier on a
#                     machine whose speed drifts)
#     --scaling       instead: qk alone on the folder's mix at 1 MB, 10 MB, 100 MB
#                     and 1 GB and on adversarial inputs; writes PREFIX-scaling.md
#     --sizes LIST    sizes for --scaling (default 1M,10M,100M,1G)
#     --qk PATH       time this qk binary instead of building one
#     --label TEXT    what that binary is, for the report (e.g. the commit it was built from)
#     --baseline PATH another qk binary timed beside it (e.g. a straightforward
#                     build), whose compressed files must be identical to qk's
#     --baseline-label TEXT  what the baseline is, for the report
#     --out PREFIX    output files without extension (default docs/benchmark,
#                     or docs/benchmark-2cores with --cores 0,1)
#     --micro         also build and run the micro-benchmarks (bench/)
#     --bound         instead: qk e on 1, 2, 4 and 8 of the --cores (default 0-7)
#                     beside its bound measured in the same run (trees alone,
#                     coding alone, the largest tree alone: bench/qk_bound);
#                     writes PREFIX-bound.md
set -euo pipefail
command_line=scripts/bench.sh
[ $# -eq 0 ] || command_line+=$(printf ' %q' "$@")

runs=5 cores="" tools="" scaling=0 interleave=0 sizes="" qk="" label="" baseline="" baseline_label=""
out="" micro=0 folder="" bound=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --tools) tools=$2; shift 2 ;;
    --interleave) interleave=1; shift ;;
    --scaling) scaling=1; shift ;;
    --sizes) sizes=$2; shift 2 ;;
    --qk) qk=$(realpath "$2"); shift 2 ;;
    --label) label=$2; shift 2 ;;
    --baseline) baseline=$(realpath "$2"); shift 2 ;;
    --baseline-label) baseline_label=$2; shift 2 ;;
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --micro) micro=1; shift ;;
    --bound) bound=1; shift ;;
    -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "bench: unknown option $1" >&2; exit 2 ;;
    *) folder=$(realpath "$1"); shift ;;
  esac
done
# Names given are taken from where the command runs; the defaults are the
# project's own.
cd "$(dirname "$0")/.."
root=$(pwd)
if [ -z "$folder" ]; then
  [ -d ../shared/corpus ] || { echo "bench: no folder given and ../shared/corpus is absent" >&2; exit 2; }
  folder=../shared/corpus
fi
[ -d "$folder" ] || { echo "bench: $folder is not a folder" >&2; exit 2; }
if [ -z "$out" ]; then
  out=docs/benchmark
  # A pinned run is a different machine; it keeps the full one's figures.
  if [ -n "$cores" ] && [ "$bound" -eq 0 ]; then
    n=$(taskset -c "$cores" nproc)
    out="$out-${n}core$([ "$n" -eq 1 ] || echo s)"
  fi
fi
[ "$scaling" -eq 0 ] || out="$out-scaling"
[ "$bound" -eq 0 ] || out="$out-bound"

# The tools being compared, and what measures them.
scripts/deps.sh hyperfine python3 gzip bzip2 xz:xz-utils zstd taskset:util-linux /usr/bin/time:time

if [ -z "$qk" ] || [ "$micro" -eq 1 ] || [ "$bound" -eq 1 ]; then
  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQK_BUILD_TESTS=OFF \
    -DQK_BUILD_BENCH=$([ "$micro" -eq 1 ] || [ "$bound" -eq 1 ] && echo ON || echo OFF) >/dev/null
  cmake --build build/bench -j 4
fi
commit=$(git describe --always --dirty 2>/dev/null || echo unknown)
if [ -z "$qk" ]; then
  qk=$root/build/bench/qk
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/bench/CMakeCache.txt)
  label="qk built from commit $commit in Release with $("$compiler" --version | head -1)"
fi
label=${label:-qk at $qk}
if [ "$micro" -eq 1 ]; then
  build/bench/bench/qk_bench
fi

if [ "$bound" -eq 1 ]; then
  exec python3 scripts/bench_bound.py --qk "$qk" --qk-label "$label" --commit "$commit" \
    --bound-tool build/bench/bench/qk_bound --runs "$runs" --cores "${cores:-0-7}" \
    --out "$out" --command "$command_line" "$folder"
fi

args=(--qk "$qk" --qk-label "$label" --commit "$commit" --runs "$runs" --out "$out"
      --command "$command_line")
[ -z "$cores" ] || args+=(--cores "$cores")
[ -z "$tools" ] || args+=(--tools "$tools")
[ -z "$sizes" ] || args+=(--sizes "$sizes")
[ "$scaling" -eq 0 ] || args+=(--scaling)
[ "$interleave" -eq 0 ] || args+=(--interleave)
[ -z "$baseline" ] || args+=(--baseline "$baseline" --baseline-label "${baseline_label:-qk at $baseline}")
python3 scripts/bench.py "${args[@]}" "$folder"
