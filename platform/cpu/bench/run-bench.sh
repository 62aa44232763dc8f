#!/usr/bin/env bash
# Runs the CPU benchmark: times DOSBox (normal and dynamic core, fixed high
# cycles, no window or sound) on the real-mode workload, then cpu-bench with
# those rates, which prints every engine side by side.
# Usage: run-bench.sh BUILD_DIR   (the build directory of the tree)
set -euo pipefail

build=${1:?usage: run-bench.sh BUILD_DIR}
bench_dir=$build/platform/cpu/bench
cpu_bench=$build/platform/cpu/cpu-bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$bench_dir/workload16.com" "$work/LONG.COM"
cp "$bench_dir/workload16-short.com" "$work/SHORT.COM"

# Instructions of the .COM runs (REP elements counted one by one), as
# cpu-bench counts them: 5 + outer * (8 + 10 * inner + 2048) + 1.
outer=$(sed -n 's/^set(BENCH_OUTER \([0-9]*\)).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
inner=$(sed -n 's/^set(BENCH_INNER \([0-9]*\)).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
long_count=$((5 + outer * (8 + 10 * inner + 2048) + 1))
short_count=$((5 + 1 * (8 + 10 * inner + 2048) + 1))

run_dosbox() {  # core program -> seconds
  local core=$1 prog=$2
  cat > "$work/dosbox.conf" <<CONF
[sdl]
output=surface
[cpu]
core=$core
cputype=386
cycles=fixed 2000000
[mixer]
nosound=true
[speaker]
pcspeaker=false
[render]
frameskip=10
CONF
  local t0 t1
  t0=$(date +%s.%N)
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -conf "$work/dosbox.conf" \
    -c "mount c $work" -c "c:" -c "$prog" -c "exit" > /dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

rate() {  # core -> instructions per second (start-up cost cancelled out)
  local long short
  long=$(run_dosbox "$1" LONG.COM)
  short=$(run_dosbox "$1" SHORT.COM)
  echo "($long_count - $short_count) / ($long - $short)" | bc -l
}

normal=$(rate normal)
dynamic=$(rate dynamic)
"$cpu_bench" "$bench_dir" --dosbox-normal "$normal" --dosbox-dynamic "$dynamic"
