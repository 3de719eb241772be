#!/usr/bin/env bash
# Installs what the build needs when a fresh machine lacks it, and the
# tools named as arguments: COMMAND (its package has its name),
# COMMAND:PACKAGE, or /PATH:PACKAGE for a file that must exist.
set -euo pipefail
missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
command -v clang++ >/dev/null || missing+=(clang)
[ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev googletest)
[ -e /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
for want in "$@"; do
  name=${want%%:*} package=${want#*:}
  case "$name" in
    /*) [ -e "$name" ] || missing+=("$package") ;;
    *) command -v "$name" >/dev/null || missing+=("$package") ;;
  esac
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update
  $sudo_cmd apt-get install -y "${missing[@]}"
fi
