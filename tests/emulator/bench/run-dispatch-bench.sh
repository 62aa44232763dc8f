#!/usr/bin/env bash
# The dispatch benchmark in a session: dos +b of the installed build with the
# installed emulator images and the real module, on a guest whose every loop
# round enters the emulator (dispatch_guest.asm: INT 0x40 from ring 3 into a
# level-0 handler and its IRETD back). Prints, for each image, the events per
# second (wall time above that of the same session without the loop) and the
# guest instructions the emulator handled per event. The trace build counts
# its events and instructions itself (its statistics, and its log of every
# instruction it handles in a run of its own); the release build keeps no
# statistics, so its events are the rounds times the trace build's events per
# round (the dispatch is the same code). Prints figures; asserts nothing. Runs
# as root; installs the build into the isolation fixture's private tree.
#   run-dispatch-bench.sh BUILD_DIR [ROUNDS [LEVEL]]
# LEVEL is the module's LDT access level (default 2, its own default).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)

if [ "${1:-}" != --inside ]; then
  build=$(cd "${1:?usage: run-dispatch-bench.sh BUILD_DIR [ROUNDS [LEVEL]]}" && pwd)
  rounds=${2:-20000} level=${3:-2}
  work=$(mktemp -d /tmp/dispatch-bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  for n in 0 "$rounds"; do
    nasm -f bin -I"$root/tests/session/" -I"$root/tests/emulator/guests/" -DROUNDS="$n" \
      -o "$work/rounds$n.img" "$here/dispatch_guest.asm" || exit 1
  done
  chmod -R a+rX "$work"
  "$root/tests/isolation/isolate" --install "$build" -- \
    "$0" --inside "$work" "$rounds" "$level" "$build/tests/emulator/guests/reset_rom.bin"
  exit
fi

# Inside the isolation fixture: the DOS side, the host kernel, the sessions.
shift
work=$1 rounds=$2 level=$3 rom=$4
fail() { echo "run-dispatch-bench: $*" >&2; exit 1; }
. "$root/tests/session/session_fixture.sh"
. "$root/tests/emulator/em_run.sh"
session_scratch dispatch-bench 0
install_dos_side "$rom"
start_host_kernel 0 _V_ldt_aflag="$level"
cd "$HOME/drive_c"

# session KIND N [MASK]: dos +b on the guest of N rounds with image KIND (the
# trace image logs with MASK, default none); its wall seconds in $wall.
session() {
  local start end
  start=$(date +%s%N)
  EM_TRACE_MASK=${3:-0} run_em "$1" "$work/rounds$2.img"
  end=$(date +%s%N)
  [ "$rc" -eq 0 ] || fail "the $1 session of $2 rounds ended with $rc: $(tail -5 "$t/out")"
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }')
}
# stat LABEL: the trace build's count of LABEL in its statistics.
stat() { sed -n "s/^$1 *\t *\([0-9]*\)$/\1/p" "$log" | tail -1; }

# The trace build's counts: events from its statistics, the instructions it
# handled from its log of each of them (between the statistics' clearing and
# their dump).
session trace "$rounds" 1
events=$(stat SetContexts)
handled=$(sed -n '/^ClearStats called\.$/,/^Debug Exceptions/p' "$log" | grep -E '^[0-9A-F]{4}[!:][0-9A-F]+ ' | grep -cvE ' (exceptn|hwint) ' || true)
[ -n "$events" ] && [ "$events" -gt 0 ] || fail "no events in the trace build's statistics"
per_event=$(awk -v h="$handled" -v e="$events" 'BEGIN { printf "%.2f", h / e }')

for kind in trace release; do
  session "$kind" 0
  empty=$wall
  session "$kind" "$rounds"
  awk -v k="$kind" -v l="$level" -v r="$rounds" -v ev="$events" -v w="$wall" -v e="$empty" -v p="$per_event" 'BEGIN {
    s = w - e; if (s <= 0) s = 1e-9
    printf "emulator dispatch in a session (%s build, access level %d): %d rounds, %d events in %.3f s above the empty session: %.0f events/s, %s guest instructions per event%s\n",
      k, l, r, ev, s, ev / s, p, k == "release" ? " (events and instructions counted by the trace build)" : ""
  }'
done
