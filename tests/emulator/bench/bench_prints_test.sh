#!/bin/bash
# The dispatch benchmark in a session runs briefly (a few hundred rounds) and
# prints its line of figures for each image. Run as root.
#   bench_prints_test.sh RUN_DISPATCH_BENCH BUILD_DIR
set -u
out=$("$1" "$2" 300 2>&1)
rc=$?
fail() { echo "FAIL: $*"; echo "$out"; exit 1; }
[ $rc -eq 0 ] || fail "the script ended with $rc"
for kind in trace release; do
  echo "$out" | grep -Eq "^emulator dispatch in a session \($kind build, access level 2\): 300 rounds, [0-9]+ events in [0-9.]+ s above the empty session: [0-9]+ events/s, [0-9.]+ guest instructions per event" ||
    fail "no figures of the $kind build"
done
echo PASS
