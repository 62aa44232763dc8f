#!/bin/bash
# Each program stand-in records its whole argument vector (NUL after each
# argument, newline after the vector) and runs until it is ended.
#   standins_test.sh PROGRAM...
set -u
fail() { echo "FAIL: $*"; exit 1; }
dir=$(mktemp -d /tmp/standins.XXXXXX)
trap 'rm -rf "$dir"' EXIT
for program in "$@"; do
  record=$dir/$(basename "$program").rec
  STANDIN_RECORD=$record "$program" 7 "" "two words" &
  pid=$!
  for _ in $(seq 200); do [ -s "$record" ] && break; sleep 0.01; done
  kill -0 $pid 2>/dev/null || fail "$program ended by itself"
  kill -TERM $pid
  wait $pid 2>/dev/null
  printf '%s\0%s\0%s\0%s\0\n' "$program" 7 "" "two words" | cmp -s - "$record" ||
    fail "$program recorded $(od -c "$record" | head -3)"
done
echo PASS
