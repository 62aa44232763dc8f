#!/usr/bin/env bash
# Runs the session benchmarks: our sessions (dos +b of the installed build on
# the benchmark images, with the kernel module in the simulated host) and
# DOSBox (normal and dynamic core, a mounted directory) doing the same
# workloads, the file copy also as the host's cat, in interleaved rounds, and
# prints one table. Runs as root; installs the build into the isolation
# fixture's private tree.
# Usage: run-session-bench.sh BUILD_DIR [ROUNDS]
# BENCH_SCALE (default 1) scales the workloads' counts (the test uses less).
# BENCH_BEFORE_HOSTKERNEL: another hostkernel binary (one saved before a
# change) whose sessions run in the same rounds as "before", on a second host
# kernel with the same module.
set -euo pipefail

build=${1:?usage: run-session-bench.sh BUILD_DIR [ROUNDS]}
rounds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
images=$root/tests/session/bench
scale=${BENCH_SCALE:-1}
DOSBOX_TIMES=40

if [ "${1:-}" != --inside ]; then
  build=$(cd "$build" && pwd)
  work=$(mktemp -d /tmp/session-bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  portio=$(awk -v s="$scale" 'BEGIN { printf "%d", 60000 * s }')
  swint=$(awk -v s="$scale" 'BEGIN { printf "%d", 100000 * s }')
  ticks=$(awk -v s="$scale" 'BEGIN { printf "%d", 2000 * s }')
  mib=$(awk -v s="$scale" 'BEGIN { m = int(16 * s); printf "%d", m < 1 ? 1 : m }')
  mkdir "$work/com"
  # DOSBox loops DOSBOX_TIMES as often, to stand out of its start's spread.
  for v in "portio -DPORTIO -DCOUNT=$portio" "swint -DSWINT -DCOUNT=$swint" "idle -DIDLE -DCOUNT=$ticks" \
           "filecopy -DFILECOPY" "empty -DEMPTY" "start -DSTART"; do
    set -- $v
    name=$1
    shift
    [ "$name" = start ] ||
      nasm -f bin -I"$root/tests/session/" -I"$images/" "$@" -o "$work/$name.img" "$images/bench_image.asm"
    case $name in
      portio|swint) set -- "$1" "-DCOUNT=$((${2#-DCOUNT=} * DOSBOX_TIMES))" ;;
    esac
    [ "$name" = empty ] ||
      nasm -f bin -I"$images/" "$@" -o "$work/com/${name^^}.COM" "$images/bench_com.asm"
  done
  head -c $((mib << 20)) /dev/urandom > "$work/com/BIG.DAT"
  chmod -R a+rX "$work"
  "$root/tests/isolation/isolate" --install "$build" -- \
    "$0" --inside "$work" "$rounds" "$portio" "$swint" "$ticks" "$DOSBOX_TIMES" \
    "$build/tests/session/bios.rom"
  exit
fi

# Inside the isolation fixture: the DOS side, the host kernel, the runs.
shift
work=$1 rounds=$2 portio=$3 swint=$4 ticks=$5 dosbox_times=$6 rom=$7
fail() { echo "run-session-bench: $*" >&2; exit 1; }
. "$root/tests/session/session_fixture.sh"
session_scratch session-bench 0
install_dos_side "$rom"
start_host_kernel 0
cp "$work/com/BIG.DAT" "$HOME/drive_c/big.dat"  # DOS names are lower case on the host
if [ -n "${BENCH_BEFORE_HOSTKERNEL:-}" ]; then
  before_socket=$t/before.sock
  VEXAL_HOSTKERNEL_SOCKET=$before_socket hk=$BENCH_BEFORE_HOSTKERNEL klog=$t/before.log start_host_kernel 0
  trap 'VEXAL_HOSTKERNEL_SOCKET=$before_socket "$BENCH_BEFORE_HOSTKERNEL" stop >/dev/null 2>&1; session_cleanup' EXIT
  export BENCH_BEFORE_SOCKET=$before_socket
fi
python3 "$here/session_bench.py" "$work" "$rounds" "$portio" "$swint" "$ticks" "$dosbox_times"
