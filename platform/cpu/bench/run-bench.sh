#!/usr/bin/env bash
# Runs the CPU benchmark in interleaved rounds: each round runs every
# workload and form once on this CPU (each engine and guest mode), on
# Unicorn and natively (cpu-bench round), then on DOSBox's normal and
# dynamic cores (the real-mode .COM and the protected-mode .COM of the
# 32-bit image, each as a long and a short run, so that DOSBox's start-up
# cancels out). Then prints the table of medians and best runs.
# Usage: run-bench.sh BUILD_DIR [ROUNDS [cpu-bench round options...]]
#   e.g. run-bench.sh build 5 --engines threaded,step
set -euo pipefail

build=${1:?usage: run-bench.sh BUILD_DIR [ROUNDS [cpu-bench round options...]]}
rounds=${2:-5}
shift $(( $# < 2 ? $# : 2 ))
bench_dir=$build/platform/cpu/bench
cpu_bench=$build/platform/cpu/cpu-bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for f in "$bench_dir"/*16.com "$bench_dir"/*pm.com; do
  name=$(basename "$f" .com)
  cp "$f" "$work/${name^^}.COM"
done
cat > "$work/dosbox.conf" <<CONF
[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=normal
cputype=386
cycles=fixed 2000000
[dos]
ems=false
[mixer]
nosound=true
[speaker]
pcspeaker=false
[render]
frameskip=10
CONF

dosbox_seconds() {  # core program outer -> wall seconds of the whole run
  sed -i "s/^core=.*/core=$1/" "$work/dosbox.conf"
  local t0 t1
  t0=$(date +%s.%N)
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -conf "$work/dosbox.conf" \
    -c "mount c $work" -c "c:" -c "$2 $(printf %08d "$3")" -c "exit" > /dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

"$cpu_bench" "$bench_dir" plan "$@" > "$work/plan.txt"
raw=$work/runs.txt
for ((r = 1; r <= rounds; ++r)); do
  echo "round $r of $rounds" >&2
  "$cpu_bench" "$bench_dir" round "$@" >> "$raw"
  while read -r _ workload form long short count; do
    prog=${workload^^}$([ "$form" = 16 ] && echo 16 || echo PM).COM
    for core in normal dynamic; do
      t_long=$(dosbox_seconds "$core" "$prog" "$long")
      t_short=$(dosbox_seconds "$core" "$prog" "$short")
      echo "run $workload $form dosbox-$core $(echo "$t_long - $t_short" | bc -l) $count" >> "$raw"
    done
  done < "$work/plan.txt"
done
"$cpu_bench" report "$raw"
