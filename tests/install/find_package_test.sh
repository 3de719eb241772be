#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds the example as a project of
# its own against it with find_package(qk), and round-trips a file with it.
# The installed program and the example must write the same compressed bytes.
set -euo pipefail
src=$1 build=$2 cxx=$3 flags=${4:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/qk share/man/man1/qk.1.gz include/qk/qk.h; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
# man finds the installed page.
if command -v man >/dev/null; then
  MANPAGER=cat MANWIDTH=80 man -M "$prefix/share/man" qk 2>/dev/null | grep -q "Input and output are the same file" ||
    { echo "man does not show the installed manual"; exit 1; }
fi

cmake -S "$src/examples" -B "$tmp/example" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$tmp/example" >/dev/null
# The library must come from the prefix, not from the build tree.
grep -q "$prefix" "$tmp/example/CMakeCache.txt" || { echo "qk was not found in the prefix"; exit 1; }

"$tmp/example/qk_roundtrip" "$src/README.md" "$tmp/readme.qk"
"$prefix/bin/qk" e "$src/README.md" "$tmp/readme-program.qk" >/dev/null
cmp "$tmp/readme.qk" "$tmp/readme-program.qk"
