#!/bin/bash
# The session benchmark script runs briefly (one round, small workloads) and
# prints its table: every row with a figure of ours and of both DOSBox cores,
# and the host's figure in the file copy's row. Run as root.
#   bench_table_test.sh RUN_SESSION_BENCH BUILD_DIR
set -u
out=$(BENCH_SCALE=0.02 "$1" "$2" 1 2>&1)
rc=$?
fail() { echo "FAIL: $*"; echo "$out"; exit 1; }
[ $rc -eq 0 ] || fail "the script ended with $rc"
num='-?[0-9][0-9.e+-]*'
for row in "port I/O in the kernel" "INT n through the vectors" "idle at 1000 Hz: host CPU" \
           "idle at 1000 Hz: wall time" "start to first instruction" "guest's exit to the end"; do
  echo "$out" | grep -Eq "^$row +[^ ]+ +($num +){6}- +($num +){2}- " || fail "no figures in the row '$row'"
done
echo "$out" | grep -Eq "^copy 1 MiB, 32 KiB requests +[^ ]+ +($num +){11}" || fail "no figures of the file copy"
echo PASS
