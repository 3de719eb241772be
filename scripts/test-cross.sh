#!/usr/bin/env bash
# The tests on another Linux machine: cross-compiled with the Debian cross
# compiler and run under qemu-user.
#   scripts/test-cross.sh MACHINE NATIVE_QK    MACHINE: aarch64 or s390x
# Runs every test program of an optimised build and of one under
# UndefinedBehaviorSanitizer, then checks the corpus byte for byte against
# NATIVE_QK, the program built for this machine: compressed bytes, expanded
# bytes, console text and exit statuses.
set -euo pipefail
cd "$(dirname "$0")/.."
machine=${1:?usage: scripts/test-cross.sh aarch64|s390x NATIVE_QK}
native=$(realpath "${2:?usage: scripts/test-cross.sh aarch64|s390x NATIVE_QK}")
triple=$machine-linux-gnu
scripts/deps.sh "$triple-g++:g++-$triple" "qemu-$machine:qemu-user" lintian
jobs=$(nproc)
emulator=(qemu-"$machine" -L /usr/"$triple")
# A part that cannot run says so, here and in the test command's summary.
note() {
  echo "== skipped: $*"
  [ -z "${QK_TEST_NOTES:-}" ] || echo "$*" >>"$QK_TEST_NOTES"
}

run() {
  local name=$1; shift
  echo "== $name"
  cmake -S . -B "build/$name" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$triple.cmake" \
    -DQK_WERROR=ON "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs" \
    --output-junit "$PWD/build/$name/junit.xml"
}
run "$machine" -DCMAKE_BUILD_TYPE=Release
# AddressSanitizer does not run under qemu-user: on s390x it cannot reserve
# its shadow memory, on aarch64 its leak checker stops every program at exit.
note "$machine-sanitize: AddressSanitizer under qemu-user (it cannot run there); UndefinedBehaviorSanitizer runs alone"
run "$machine-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQK_SANITIZE=ON -DQK_SANITIZERS=undefined

echo "== $machine-corpus: the corpus through build/$machine/qk and $native"
corpus=../shared/corpus
if [ ! -d "$corpus" ]; then
  note "$machine-corpus: no corpus at $corpus (it belongs beside the project folder, in shared/corpus)"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
check() {  # FILE: one corpus file both ways on both programs
  local f=$1 t; t=$tmp/$(echo "$f" | tr / _)
  local s1=0 s2=0 s3=0 s4=0
  "$native" e "$f" "$t.n.qk" >"$t.n.e" || s1=$?
  "${emulator[@]}" "build/$machine/qk" e "$f" "$t.x.qk" >"$t.x.e" || s2=$?
  "$native" d "$t.n.qk" "$t.n.out" >"$t.n.d" || s3=$?
  "${emulator[@]}" "build/$machine/qk" d "$t.n.qk" "$t.x.out" >"$t.x.d" || s4=$?
  if [ "$s1$s3" != "$s2$s4" ] || ! cmp -s "$t.n.qk" "$t.x.qk" || ! cmp -s "$t.n.e" "$t.x.e" ||
     ! cmp -s "$t.n.d" "$t.x.d" || ! cmp -s "$f" "$t.x.out" || ! cmp -s "$f" "$t.n.out"; then
    echo "DIFFERS: $f (statuses native $s1/$s3, $machine $s2/$s4)"
    return 1
  fi
  rm -f "$t".*
}
export -f check
export tmp machine native
export emulator_words="${emulator[*]}"
files=$(find "$corpus" -type f ! -name 'README*' ! -name SHA256SUMS | sort)
count=$(wc -l <<<"$files")
if ! xargs -P "$jobs" -I{} bash -c 'emulator=($emulator_words); check "$1"' _ {} <<<"$files"; then
  echo "$machine: the corpus differs from the native build"
  exit 1
fi
echo "$machine: $count corpus files: compressed bytes, expanded bytes, console text and statuses equal to the native build's"
