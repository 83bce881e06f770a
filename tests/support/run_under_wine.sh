#!/usr/bin/env bash
# The Windows build's test launcher (its CMAKE_CROSSCOMPILING_EMULATOR): "$1" is wine, the rest
# a test program and its arguments. Now and then wine ends a starting process before any of the
# program's code has run, silently and with a failing status, which then reads as a failed test.
# Such a start, and only such a start, is tried once more: a test program that printed anything
# has run, and its status stands; one that printed nothing twice fails as it did.
set -u
wine=$1
shift
output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
for attempt in 1 2; do
  "$wine" "$@" >"$output" 2>"$errors"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$output" ] || [ -s "$errors" ] || [ "$attempt" -eq 2 ]; then
    break
  fi
  echo "wine ended $1 with status $status before it printed anything; starting it once more" >&2
done
cat "$output"
cat "$errors" >&2
exit "$status"
