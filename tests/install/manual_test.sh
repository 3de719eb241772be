#!/usr/bin/env bash
# The manual page renders without a single warning, and it names every
# message the program can print.
set -euo pipefail
src=$1
page=$src/man/qk.1
if ! command -v groff >/dev/null; then
  echo "groff is not installed: skipped"
  exit 77
fi
warnings=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warns:"
  echo "$warnings"
  exit 1
fi

# The messages as the code spells them; the é is written \('e in roff.
messages=$(sed -n 's/^ *case Failure::[a-z_]*: return "\(.*\)";$/\1/p' "$src/src/container/failure.cpp")
usage=$(sed -n 's/.*USAGE = "\(.*\)\\n";$/\1/p' "$src/src/front_end/front_end.h")
[ -n "$messages" ] && [ -n "$usage" ] || { echo "found no messages in the sources"; exit 1; }
status=0
while IFS= read -r m; do
  roff=${m//\\x82/\\(\'e}
  if ! grep -qF -- "$roff" "$page"; then
    echo "the manual does not name: $m"
    status=1
  fi
done <<<"$messages"$'\n'"$usage"
exit $status
