#!/usr/bin/env bash
# Checks that every file under src/ includes only the rooms its own room may
# include (docs/architecture.md), and that nothing below src/parallel/
# includes a threading header.  Prints each offending line; fails if any.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
  [container]="container"
  [entropy]="container entropy"
  [match_finder]="container match_finder"
  [console]="console platform"
  [codec]="container entropy match_finder console codec"
  [parallel]="container entropy match_finder console codec parallel platform"
  [platform]="platform"
  [front_end]="container entropy match_finder console codec parallel platform front_end"
  [library]="container entropy match_finder console codec parallel platform library qk"
)
status=0
for file in $(find src -name '*.h' -o -name '*.cpp' | sort); do
  room=$(echo "$file" | cut -d/ -f2)
  [ -n "${allowed[$room]+x}" ] || { echo "$file: room $room is not in the table"; status=1; continue; }
  while IFS= read -r line; do
    target=$(echo "$line" | sed -n 's/^#include "\([^/"]*\)\/.*"/\1/p')
    [ -n "$target" ] || continue
    case " ${allowed[$room]} " in
      *" $target "*) ;;
      *) echo "$file: $room/ may not include $target/: $line"; status=1 ;;
    esac
  done < <(grep '^#include "' "$file")
  if [ "$room" != parallel ] && grep -qE '^#include <(thread|atomic|mutex|condition_variable|future|semaphore|barrier|latch|stop_token)>' "$file"; then
    echo "$file: a threading header outside src/parallel/"; status=1
  fi
done
exit $status
