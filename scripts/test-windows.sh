#!/usr/bin/env bash
# The Windows program: cross-compiled with MinGW-w64 and run under Wine.
#   scripts/test-windows.sh NATIVE_QK
# Runs every test program of an optimised Windows build, then checks the
# corpus byte for byte against NATIVE_QK, the program built for this
# machine: compressed bytes, expanded bytes, console text (the Windows
# program ends its lines with CR LF, nothing else may differ) and exit
# statuses, also of the runs that fail.
set -euo pipefail
cd "$(dirname "$0")/.."
native=$(realpath "${1:?usage: scripts/test-windows.sh NATIVE_QK}")
scripts/deps.sh x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix \
  /usr/lib/wine/wine64:wine64 wine:wine groff:groff-base script:bsdutils iconv:libc-bin
jobs=$(nproc)
name=windows
# A part that cannot run says so, here and in the test command's summary.
note() {
  echo "== skipped: $*"
  [ -z "${QK_TEST_NOTES:-}" ] || echo "$*" >>"$QK_TEST_NOTES"
}

# Wine in a prefix of its own, made afresh: no display, no messages of its
# own on the error stream, and no state carried over from another run.
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/qk-wine.XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
echo "== $name: Wine prefix in $WINEPREFIX"
# One Wine server for the whole run: a program that starts while an idle
# server is going away fails to start at all.
wineserver -p
wineboot -i >/dev/null 2>&1

echo "== $name"
cmake -S . -B "build/$name" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQK_WERROR=ON >/dev/null
cmake --build "build/$name" -j "$jobs"
# Each test fails after 5 minutes; the whole run is stopped after 20, should
# a program that a test started outlive it and hold its output open.  Under
# Wine a program now and then never ends (three times in about forty runs,
# once in a test program only listing its tests): a test that times out runs once
# more, and ctest's output shows it.
timeout 1200 ctest --test-dir "build/$name" --output-on-failure -j "$jobs" \
  --repeat after-timeout:2 --output-junit "$PWD/build/$name/junit.xml"
note "$name: the fuzz replay (fmemopen), the manual, installation and Debian package tests are Linux's; the native builds run them"
note "$name: AddressSanitizer and UndefinedBehaviorSanitizer (MinGW-w64 has neither runtime)"
note "$name: the pseudo-terminal tests (Windows has no pseudo-terminal; $name-console below runs qk.exe on Wine's console)"
note "$name: the program tests pinned with taskset (Linux's); the corpus check below runs qk.exe's two-thread expander"

qk=$PWD/build/$name/qk.exe
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; cleanup' EXIT
# Runs both programs with the same arguments (in $tmp) and compares the
# statuses and the console text; prints what differs.
both() {  # TAG ARGS...: the outputs named in ARGS carry .n or .w by program
  local tag=$1; shift
  local n_args=() w_args=() a s1=0 s2=0
  for a in "$@"; do n_args+=("${a//@/n}"); w_args+=("${a//@/w}"); done
  "$native" "${n_args[@]}" >"$tmp/$tag.n.txt" || s1=$?
  # A run that never ends fails with timeout's status rather than waiting.
  timeout 300 wine "$qk" "${w_args[@]}" >"$tmp/$tag.w.txt" || s2=$?
  # The Windows text is the native text with each "\n" as CR LF.
  perl -pe 's/\n/\r\n/g' "$tmp/$tag.n.txt" >"$tmp/$tag.n.crlf"
  if [ "$s1" != "$s2" ] || ! cmp -s "$tmp/$tag.n.crlf" "$tmp/$tag.w.txt"; then
    echo "DIFFERS: $tag $* (statuses native $s1, Windows $s2)"
    return 1
  fi
}
export -f both
export tmp native qk

echo "== $name-statuses: failures and refusals, both programs"
cd "$tmp"
printf 'QAV0 already' >signed
printf 'ab' >short
printf 'some text' >text
cp text same
mkdir folder
status=0
both usage || status=1
both four-args e text out.@ extra || status=1
both bad-mode x text out.@ || status=1
both missing-input e absent out.@ || status=1
both folder-input e folder out.@ || status=1
both no-folder e text nowhere/out || status=1
both too-short e short out.@ || status=1
both signed e signed out.@ || status=1
both same-file e same same || status=1
both not-compressed d text out.@ || status=1
cmp -s same text || { echo "DIFFERS: the same-file run changed its input"; status=1; }
cd - >/dev/null
[ $status -eq 0 ] || exit 1
echo "$name: usage, mode, missing and unreadable input, same file, signed and damaged input: statuses and console text equal to the native build's"

echo "== $name-console: qk.exe on a console (Wine's, on a pseudo-terminal made by script)"
# There the program writes UTF-16 to the console, which Wine shows on the
# terminal as UTF-8: the text must be the native program's code page 437
# text, converted, once Wine's cursor controls are taken out.
console() {  # TAG ARGS...
  local tag=$1; shift
  local s1=0 s2=0
  (cd "$tmp" && "$native" "$@" | iconv -f CP437 -t UTF-8 >"$tag.n.txt") || s1=$?
  (cd "$tmp" && "$native" "$@" >/dev/null) || s1=$?
  (cd "$tmp" && timeout 300 script -qec "wine $qk $*" /dev/null </dev/null >"$tag.tty") || s2=$?
  perl -pe 's/\e\[[0-9;?]*[ -\/]*[@-~]//g; s/\e\][^\a]*\a//g; s/\r//g' "$tmp/$tag.tty" >"$tmp/$tag.w.txt"
  if [ "$s1" != "$s2" ] || ! cmp -s "$tmp/$tag.n.txt" "$tmp/$tag.w.txt"; then
    echo "DIFFERS on the console: $tag $* (statuses native $s1, Windows $s2)"
    return 1
  fi
}
status=0
console usage || status=1
console signed e signed out.c || status=1
console too-short e short out.c || status=1
[ $status -eq 0 ] || exit 1
echo "$name-console: the banner's box, the message's é and the statuses as the native program's on a terminal"

echo "== $name-corpus: the corpus through $qk and $native"
corpus=../shared/corpus
if [ ! -d "$corpus" ]; then
  note "$name-corpus: no corpus at $corpus (it belongs beside the project folder, in shared/corpus)"
  exit 0
fi
check() {  # FILE: one corpus file both ways on both programs
  local f=$1 t; t=$(echo "$f" | tr / _)
  cd "$tmp"
  both "$t.e" e "$f" "$t.@.qk" || return 1
  cmp -s "$t.n.qk" "$t.w.qk" || { echo "DIFFERS: compressed bytes of $f"; return 1; }
  both "$t.d" d "$t.n.qk" "$t.@.out" || return 1
  cmp -s "$f" "$t.n.out" && cmp -s "$f" "$t.w.out" || { echo "DIFFERS: expanded bytes of $f"; return 1; }
  rm -f "$t".*
}
export -f check
files=$(find "$(realpath "$corpus")" -type f ! -name 'README*' ! -name SHA256SUMS | sort)
count=$(wc -l <<<"$files")
if ! xargs -P "$jobs" -I{} bash -c 'check "$1"' _ {} <<<"$files"; then
  echo "$name: the corpus differs from the native build"
  exit 1
fi
echo "$name: $count corpus files: compressed bytes, expanded bytes, console text and statuses equal to the native build's"

echo "== $name-zip: scripts/package-windows.sh build/$name"
zip=$(scripts/package-windows.sh "build/$name" | tail -1)
mkdir "$tmp/zip"
(cd "$tmp/zip" && cmake -E tar xf "$zip")
dir=$(echo "$tmp"/zip/qk-*-windows-x86_64)
for f in qk.exe README.md LICENSE.txt qk-manual.txt; do
  [ -s "$dir/$f" ] || { echo "$name-zip: no $f in $zip"; exit 1; }
done
# The zipped program alone, on the zipped manual.
(cd "$dir" && wine qk.exe e qk-manual.txt manual.qk >/dev/null && wine qk.exe d manual.qk manual.out >/dev/null)
cmp "$dir/qk-manual.txt" "$dir/manual.out"
"$native" d "$dir/manual.qk" "$tmp/manual.native" >/dev/null
cmp "$dir/qk-manual.txt" "$tmp/manual.native"
echo "$name-zip: $(basename "$zip") holds qk.exe, README.md, LICENSE.txt and qk-manual.txt; its qk.exe round-trips the manual"
