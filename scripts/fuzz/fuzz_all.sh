#!/usr/bin/env bash
# Long fuzzing runs by hand: every fuzz target of a VEXAL_FUZZ build runs for
# SECONDS (default 600) with a fresh seed, one after the other, and prints its
# executions per second and its coverage and features at the end. A fault's
# input is kept in ARTIFACTS (default: the build's fuzz-artifacts/).
#   fuzz_all.sh BUILD_DIR [SECONDS] [ctest -R pattern]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-600}
pattern=${3:-.}
artifacts=${ARTIFACTS:-$build/fuzz-artifacts}
mkdir -p "$artifacts"
cd "$build"
VEXAL_FUZZ_SECONDS=$seconds FUZZ_ARTIFACTS=$artifacts \
  ctest -L fuzz -R "$pattern" --timeout $((seconds + 300)) -V 2>&1 |
  grep -a -E '(DONE|exec_per_sec|executed_units|: ok$|Passed|Failed|\*\*\*)' || true
