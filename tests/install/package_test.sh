#!/usr/bin/env bash
# Builds the Debian packages of the build tree, checks what they hold, that
# lintian finds nothing to report and that the packaged program works.
#   package_test.sh BUILD ARCH [LAUNCHER...]
# ARCH is the architecture the packages must carry; LAUNCHER runs a program
# of the build's machine (the emulator of a cross build).
set -euo pipefail
build=$1 arch=$2
shift 2
for tool in dpkg-deb lintian; do
  if ! command -v $tool >/dev/null; then
    echo "$tool is not installed: skipped (scripts/deps.sh installs it)"
    exit 77
  fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log"
  exit 1
}
status=0
fail() { echo "$*"; status=1; }
program=$(echo "$tmp"/qk_*_"$arch".deb) library=$(echo "$tmp"/libqkcodec-dev_*_"$arch".deb)
for deb in "$program" "$library"; do
  [ -e "$deb" ] || { echo "not made: $deb"; ls "$tmp"; cat "$tmp/cpack.log"; exit 1; }
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb: not labelled $arch"
  # Errors and warnings fail; informational tags do not.
  lintian --tag-display-limit 0 --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1 ||
    { cat "$tmp/lintian.log"; fail "lintian reports $deb"; }
done
[ $status -eq 0 ] || exit $status

contents() { dpkg-deb -c "$1" | awk '{print $NF}'; }
# The library folder may carry the machine's multiarch name.
expect() {
  local deb=$1; shift
  local list; list=$(contents "$deb")
  for f in "$@"; do grep -qxE -- "$f" <<<"$list" || fail "missing from $(basename "$deb"): $f"; done
}
expect "$program" '\./usr/bin/qk' '\./usr/share/man/man1/qk\.1\.gz' \
  '\./usr/share/doc/qk/copyright' '\./usr/share/doc/qk/changelog\.gz'
expect "$library" '\./usr/include/qk/qk\.h' '\./usr/lib/([^/]+/)?libqkcodec\.a' \
  '\./usr/lib/([^/]+/)?cmake/qk/qkConfig\.cmake' '\./usr/share/doc/libqkcodec-dev/copyright'
# Each file goes in one package only.
if contents "$program" | grep -qE 'libqkcodec|include/qk'; then fail "the program package holds the library"; fi
if contents "$library" | grep -qE 'bin/qk|man1'; then fail "the library package holds the program"; fi
[ $status -eq 0 ] || exit $status

# The packaged program works: it round-trips the packaged manual.
dpkg-deb -x "$program" "$tmp/root"
gzip -dc "$tmp/root/usr/share/man/man1/qk.1.gz" >"$tmp/page"
"$@" "$tmp/root/usr/bin/qk" e "$tmp/page" "$tmp/page.qk" >/dev/null
"$@" "$tmp/root/usr/bin/qk" d "$tmp/page.qk" "$tmp/page.out" >/dev/null
cmp "$tmp/page" "$tmp/page.out"
echo "packages $(basename "$program") and $(basename "$library"): lintian clean, program works"
