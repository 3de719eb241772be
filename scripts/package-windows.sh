#!/usr/bin/env bash
# The Windows zip: qk.exe, the README, the licence and the manual as text,
# the text files with CR LF line ends.
#   scripts/package-windows.sh [BUILD]
# BUILD is a Windows build folder (default build/windows), configured and
# built here with the MinGW-w64 toolchain file when it holds no qk.exe yet.
# Writes BUILD/qk-VERSION-windows-x86_64.zip and prints its name.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/windows}
scripts/deps.sh x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix groff:groff-base
if [ ! -e "$build/qk.exe" ]; then
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake \
    -DCMAKE_BUILD_TYPE=Release -DQK_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target qk >/dev/null
fi
version=$(sed -n 's/^project(qk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=qk-$version-windows-x86_64
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/$name"
crlf() { perl -pe 's/\r?\n/\r\n/g'; }
# Without the symbols: a third of the size.
x86_64-w64-mingw32-strip -o "$tmp/$name/qk.exe" "$build/qk.exe"
crlf <README.md >"$tmp/$name/README.md"
crlf <LICENSE >"$tmp/$name/LICENSE.txt"
# Plain text without overstriking or terminal escapes, and no words broken
# across lines; UTF-8, which Notepad reads.
groff -man -rHY=0 -Tutf8 -P-c -P-b -P-u man/qk.1 | crlf >"$tmp/$name/qk-manual.txt"
zip=$(realpath "$build")/$name.zip
rm -f "$zip"
(cd "$tmp" && cmake -E tar cf "$zip" --format=zip "$name")
echo "$zip"
