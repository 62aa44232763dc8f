#!/bin/bash
# A session of the installed dos +b whose guest acts as the audio driver at
# 0x50C/IRQ 14, and the installed soundhub started for it by the test as the
# monitor would (slot, memory image descriptor, DOS memory size), with the
# installed ossout on the fake OSS device: the client-up handshake, the
# block's address, a format, two buffers each answered 2 once the device
# took them, the device's capabilities in the block, playpos in guest memory
# equal to the bytes played, and soundhub's end with the session's (read 0).
# Run as root in the isolation fixture with the system installed.
#   audio_session_test.sh AUDIO_IMAGE BIOS_ROM FAKE_OSS_LIBRARY
set -u
image=$1 rom=$2 fake=$3
. "$(dirname "$0")/session_fixture.sh"
session_scratch audio 9000
shpid=
show() {
  echo "--- dos"; cat "$t/out"; tail -5 "$t/dos.log"
  echo "--- soundhub"; cat "$t/soundhub.out" 2>/dev/null; tail -25 "$t/soundhub.log" 2>/dev/null
  echo "--- device"; tail -12 "$t/oss.log" 2>/dev/null
}
fail() { echo "FAIL: $*"; show; [ -n "$shpid" ] && kill -KILL "$shpid" 2>/dev/null; exit 1; }
img=
word() { od -An -tu4 -j $(($1)) -N 4 "$img" | tr -d ' '; }
step() { od -An -tx2 -j $((0x500)) -N 2 "$img" 2>/dev/null | tr -d ' '; }
# Waits (bounded) until the guest's step is one of the words given, or a failure.
wait_step() {
  for _ in $(seq 500); do
    case " $* " in *" $(step) "*) return 0 ;; esac
    case $(step) in bad*) return 1 ;; esac
    kill -0 "$dospid" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}

install_dos_side "$rom"
start_host_kernel
start_b_session "$image"
for _ in $(seq 500); do
  img=$(ls "$t"/img/dosmemimg.* 2>/dev/null | head -1)
  [ -n "$img" ] && break
  sleep 0.02
done
[ -n "$img" ] || fail "no memory image"
wait_step 0001 || fail "the guest did not start waiting for soundhub (step $(step))"
pgrep -x soundhub >/dev/null && fail "the monitor of a DOS session started soundhub"

# soundhub as the monitor starts it (argument 0 "soundhub"), with the memory
# image's descriptor open.
exec 7<>"$img"
(
  export AU_LOG="ffff:$t/soundhub.log" VEXAL_AUDIO_PLUGIN=$prefix/lib/vexal/ossout.so LD_PRELOAD=$fake
  export FAKE_OSS_LOG=$t/oss.log FAKE_OSS_DATA=$t/oss.data FAKE_OSS_SPACE=2:256
  exec -a soundhub $prefix/soundhub 0x0 0x7 0x400000 < /dev/null > "$t/soundhub.out" 2>&1
) &
shpid=$!
exec 7<&-

wait_step 50c0 || fail "the guest's playing stopped at step $(step)"
expected=$t/expected.data
for region in 0x4000:300 0x4200:212 0x4400:1000 0x4800:24 0x4900:476; do
  dd if="$img" bs=1 skip=$((${region%:*})) count=${region#*:} 2>/dev/null
done > "$expected"
cmp "$expected" "$t/oss.data" || fail "the device did not get the guest's bytes in order"
[ "$(word 0x504)" = 512 ] || fail "playpos after the first buffer: $(word 0x504)"
[ "$(word 0x508)" = 2012 ] || fail "playpos after the second buffer: $(word 0x508)"
# The capabilities from the fake device's answers: 4000 and 48000 Hz, both formats, two channels.
caps=$(od -An -tu2 -j $((0x3008 + 4)) -N 8 "$img" | tr -s ' ')
[ "$caps" = " 4000 48000 3 2" ] || fail "the block's capabilities: $caps"
grep -qx "SETFRAGMENT 0x00560008" "$t/oss.log" || fail "the stream's fragments were not asked for"
awk '/^write / { n++; if ($2 > 512) big = 1 } END { exit !(n >= 6 && !big) }' "$t/oss.log" ||
  fail "the device was written more than its room of 512 bytes at a time"
grep -q "Starting audio server: soundhub 0x0 0x7 0x400000" "$t/soundhub.log" || fail "soundhub's command line"
kill -0 "$shpid" 2>/dev/null || fail "soundhub ended before the session"

kill -TERM "$dospid"
wait "$dospid"
dospid=
for _ in $(seq 250); do kill -0 "$shpid" 2>/dev/null || break; sleep 0.02; done
kill -0 "$shpid" 2>/dev/null && fail "soundhub still runs after the session's end"
wait "$shpid"
rc=$?
shpid=
[ "$rc" = 0 ] || fail "soundhub ended with $rc"
grep -q "Shutdown: DOS process exit" "$t/soundhub.log" || fail "soundhub did not see the session's end"
echo "the device took $(stat -c %s "$t/oss.data") bytes in $(grep -c "^write " "$t/oss.log") writes"
echo PASS
