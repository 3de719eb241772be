#!/usr/bin/env bash
# Builds the Debian package of the build tree, checks what it holds and
# runs the program it holds.
set -euo pipefail
build=$1
if ! command -v dpkg-deb >/dev/null; then
  echo "dpkg-deb is not installed: skipped"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log"
  exit 1
}
debs=("$tmp"/*.deb)
[ -e "${debs[0]}" ] || { echo "no package was made"; cat "$tmp/cpack.log"; exit 1; }
contents=$(dpkg-deb -c "${debs[0]}" | awk '{print $NF}')
echo "$contents"
status=0
# The library folder may carry the machine's multiarch name.
for f in '\./usr/bin/qk' '\./usr/share/man/man1/qk\.1' '\./usr/include/qk/qk\.h' \
         '\./usr/lib/([^/]+/)?libqkcodec\.a' '\./usr/lib/([^/]+/)?cmake/qk/qkConfig\.cmake'; do
  if ! grep -qxE -- "$f" <<<"$contents"; then
    echo "missing from the package: $f"
    status=1
  fi
done
[ "$(dpkg-deb -f "${debs[0]}" Package)" = qk ] || { echo "package is not named qk"; status=1; }
[ $status -eq 0 ] || exit $status

# The packaged program works: it round-trips the packaged manual.
dpkg-deb -x "${debs[0]}" "$tmp/root"
qk=$tmp/root/usr/bin/qk page=$tmp/root/usr/share/man/man1/qk.1
"$qk" e "$page" "$tmp/page.qk" >/dev/null
"$qk" d "$tmp/page.qk" "$tmp/page" >/dev/null
cmp "$page" "$tmp/page"
