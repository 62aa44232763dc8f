#!/usr/bin/env bash
# One fuzzing pass of a libFuzzer target: its seed corpus and regression
# inputs are replayed, then it fuzzes from a scratch corpus.
#   fuzz_pass.sh FUZZER DIR runs=N [DICT]
# DIR holds corpus/ and regress/. The pass runs N inputs with seed 1, so that
# it is the same on every run; with VEXAL_FUZZ_SECONDS set it runs that long
# with a fresh seed instead (scripts/fuzz/fuzz_all.sh). A fault stops it with
# the input written to FUZZ_ARTIFACTS (default: the scratch directory).
set -euo pipefail
fuzzer=$1 dir=$2 runs=${3#runs=} dict=${4:-}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch  # the targets' own trees go there too
args=(-print_final_stats=1 -print_funcs=0 -timeout=20 -rss_limit_mb=2048
      -artifact_prefix="${FUZZ_ARTIFACTS:-$scratch}/")
if [ -n "${VEXAL_FUZZ_SECONDS:-}" ]; then
  args+=(-seed=0 -max_total_time="$VEXAL_FUZZ_SECONDS")
else
  args+=(-seed=1 -runs="$runs")
fi
[ -z "$dict" ] || args+=(-dict="$dict")
inputs=()
for sub in corpus regress; do
  [ -d "$dir/$sub" ] && inputs+=("$dir/$sub")
done
mkdir "$scratch/new"
log="$scratch/log"
status=0
# The target's own standard input and output (a guest's console) are null.
"$fuzzer" "${args[@]}" "$scratch/new" "${inputs[@]}" </dev/null >/dev/null 2>"$log" || status=$?
if [ $status -ne 0 ]; then
  cat "$log"
  exit $status
fi
# The last status line (coverage and features) and the speed.
grep -a -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1
grep -a -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log"
echo "$(basename "$fuzzer"): ok"
