#!/usr/bin/env bash
# Builds qk, compresses a real file (default: this README), expands it again
# and checks that the result equals the original.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
file=${1:-README.md}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target qk
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
build/release/qk e "$file" "$tmp/file.qk"
build/release/qk d "$tmp/file.qk" "$tmp/file.out"
cmp "$file" "$tmp/file.out"
size=$(stat -c %s "$tmp/file.qk")
# The report's "output:" counts the code bytes alone, without the header.
echo "round trip of $file: $(stat -c %s "$file") bytes -> $size bytes" \
  "(the 8-byte header and the report's $((size - 8)) code bytes), identical after expansion"
