#!/usr/bin/env bash
# Every program the build makes must be an i386 ELF executable.
set -u
fail=0
count=0
for f in "$@"; do
  count=$((count + 1))
  desc=$(file -b "$f")
  case "$desc" in
    "ELF 32-bit LSB"*"Intel 80386"*) echo "ok: $f" ;;
    *) echo "FAIL: $f: $desc"; fail=1 ;;
  esac
done
[ "$count" -gt 0 ] || { echo "FAIL: no programs were given"; exit 1; }
exit $fail
