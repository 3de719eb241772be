#!/usr/bin/env bash
# Writes docs/corpus.md: the size of every file of the shared corpus and of
# its compressed file, made by running qk on it.  tests/codec/corpus_test.cpp
# recomputes every row.
#   scripts/corpus_table.sh [path/to/qk]   (default: build/release/qk)
set -euo pipefail
cd "$(dirname "$0")/.."
qk=$(realpath "${1:-build/release/qk}")
corpus=../shared/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
{
  cat <<'HEAD'
# Compressed sizes of the corpus

Every file of `../shared/corpus`, compressed with `qk e`. The compressed size
includes the 8-byte header; the ratio is compressed size / size. The test
`CorpusFile.*` in `tests/codec/corpus_test.cpp` compresses each file again and
fails when its row differs; `scripts/corpus_table.sh` rewrites this file.

| file | size | compressed | ratio |
|---|---:|---:|---:|
HEAD
  (cd "$corpus" && find . -mindepth 2 -type f | sed 's|^\./||' | LC_ALL=C sort) | while read -r f; do
    "$qk" e "$corpus/$f" "$tmp/out" >/dev/null
    size=$(stat -c %s "$corpus/$f")
    packed=$(stat -c %s "$tmp/out")
    ratio=$(awk -v c="$packed" -v s="$size" 'BEGIN { printf "%.3f", c / s }')
    echo "| $f | $size | $packed | $ratio |"
  done
} > docs/corpus.md
