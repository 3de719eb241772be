#!/usr/bin/env bash
# Builds a folder of inputs from files that a Debian machine with the build
# packages has, outside the shared corpus: source text, documentation, JSON,
# machine code and data tables, 30 MB each (less where the machine has
# less).  For `scripts/bench.sh FOLDER`, to see how the tools compare on
# data the corpus does not hold.  The same machine gives the same files.
#
#   scripts/machine-inputs.sh FOLDER
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/machine-inputs.sh FOLDER" >&2; exit 2; }
mkdir -p "$1"
cd "$1"
export LC_ALL=C
size=30000000
# Archives in name order with fixed metadata, so that they do not depend on
# when or by whom the files were installed.
archive() {
  tar cf - --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C "$1" "$2" 2>/dev/null |
    head -c "$size" || true
}
take() {
  local name=$1; shift
  "$@" >"$name"
  if [ ! -s "$name" ]; then
    rm -f "$name"
    echo "machine-inputs: nothing for $name on this machine" >&2
  fi
}
take headers.tar archive /usr include
take doc.tar archive /usr/share doc
take python.tar archive /usr/lib python3.11
json_files() {
  find /usr -name "*.json" -type f -size +10k -print0 | sort -z | xargs -0r cat 2>/dev/null |
    head -c "$size" || true
}
take json.txt json_files
largest_library=$(ls -S /usr/lib/x86_64-linux-gnu/*.so* 2>/dev/null | head -1 || true)
[ -z "$largest_library" ] || take library.so head -c "$size" "$largest_library"
icu=$(ls /usr/lib/x86_64-linux-gnu/libicudata.so.* 2>/dev/null | head -1 || true)
[ -z "$icu" ] || take icudata head -c "$size" "$icu"
ls -l
