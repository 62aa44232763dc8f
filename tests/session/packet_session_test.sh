#!/bin/bash
# Sessions of the installed dos +b on test DOS images that talk to the monitor
# through the packet device: a COM request and its answer, a file on drive C:
# created, written, read back and closed, the end with an exit code, a
# restart, and the ends by SIGTERM, SIGINT and the death of the virtual
# machine process. No end leaves the file server's private temporary
# directory behind, though the guest left a pipe file in it, nor an IPC
# object of the session. Run as root in the isolation fixture with the
# system installed.
#   packet_session_test.sh IMAGE_DIR BIOS_ROM
# IMAGE_DIR holds exit0.img, exit7.img, exit9.img, restart.img and idle.img.
set -u
images=$1 rom=$2
. "$(dirname "$0")/session_fixture.sh"
session_scratch pktsession 9000
export QPX_TMP=$t/qpxtmp
mkdir "$QPX_TMP"
show() { echo "--- kernel log"; grep "Vexal" "$klog" | tail -15; echo "--- dos"; cat "$t/out"; tail -25 "$t/dos.log"; }
fail() { echo "FAIL: $*"; show; exit 1; }

install_dos_side "$rom"
start_host_kernel
cd "$HOME/drive_c"
# The semaphores and shared memory segments by key and id, but for the
# record-lock segment and lock set that all sessions on the host share and
# that outlive them (keys 0x73727372 and 0x6c737372).
session_ipcs() { ipcs -s -m | awk '/^0x/ && $1 != "0x73727372" && $1 != "0x6c737372" {print $1, $2}' | sort; }
ipc_before=$(session_ipcs)
# No semaphore or shared memory segment of a session outlives it, however it ended.
ipcs_unchanged() {
  [ "$(session_ipcs)" = "$ipc_before" ] || fail "$1 left IPC objects: $(ipcs -s -m)"
}

# Starts dos +b on the image; the session runs in the background.
start() {
  cp "$images/$1" /var/daxholm/image/std/mono/mono.img
  rm -f "$t"/img/dosmemimg.* "$t/dos.log"
  $prefix/bin/dos +b -x dir > "$t/out" 2>&1 &
  dospid=$!
}
# Waits (bounded) for dos to end; its status in $rc, its pid in $dospid_was.
# The session's private temporary directories must be gone with it.
finish() {
  for _ in $(seq 600); do kill -0 "$dospid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$dospid" 2>/dev/null && { kill -KILL "$dospid"; wait "$dospid"; dospid=; fail "dos did not end"; }
  wait "$dospid"
  rc=$?
  dospid_was=$dospid
  dospid=
  left=$(ls -A "$QPX_TMP")
  [ -z "$left" ] || fail "the session left in $QPX_TMP: $left"
}
# The words at 0x500 and 0x502 of the kept memory image.
mark() {
  local img
  img=$(ls "$t"/img/dosmemimg.* 2>/dev/null | head -1)
  [ -n "$img" ] && od -An -tx2 -j $((0x500)) -N 4 "$img" | tr -s ' '
}
# A session that did not get its answers.
stopped() { fail "$1 (step and mark:$(mark)), after: $(tail -1 "$t/out")"; }

# The end with an exit code, after the COM answer and the file round trip.
for c in "0 0" "7 1" "9 10"; do
  set -- $c
  rm -f "$HOME/drive_c/test.txt"
  start exit$1.img
  finish
  [ "$(mark)" = " 0006 5aa5" ] || stopped "exit$1: the guest's checks"
  [ $rc -eq $2 ] || fail "exit code $1 ended dos with $rc, not $2"
  ipcs_unchanged "exit$1"
  printf 'written by the guest through packets\r\n' | cmp -s - "$HOME/drive_c/test.txt" ||
    fail "exit$1: the host file does not hold the bytes"
done
grep -q "could not load a device driver" "$t/out" || fail "exit code 9 without its message"

# The monitor processes that released a guest since kernel log line $1, one
# line each (the restarted monitor starts a new log of its own).
servers_since() { tail -n +"$1" "$klog" | sed -n 's/.*DOSSVR_READY from pid \([0-9]*\).*/\1/p'; }

# A restart, once: the same process serves again, the second boot finds
# BOOTED and ends the session.
rm -f "$HOME/drive_c/booted"
from=$(($(wc -l < "$klog") + 1))
start restart.img
finish
[ $rc -eq 0 ] || fail "the restarted session ended with $rc"
ipcs_unchanged "the restarted session"
served=$(servers_since $from | sort | uniq -c | tr -s ' ')
[ "$served" = " 2 $dospid_was" ] || fail "not restarted exactly once in the same process: '$served'"
# And not with VEXAL_DISABLE_RESTART "on".
rm -f "$HOME/drive_c/booted"
from=$(($(wc -l < "$klog") + 1))
VEXAL_DISABLE_RESTART=on start restart.img
finish
[ $rc -eq 0 ] || fail "the session without restart ended with $rc"
grep -q "SWT_TRYBOOT: Restart Disabled" "$t/dos.log" || fail "restart not refused"
[ "$(servers_since $from | wc -l)" = 1 ] || fail "restarted although refused"
[ -e "$HOME/drive_c/booted" ] || fail "no first boot"

# Ends while the guest waits: status, children, memory image, IPC objects.
for how in TERM INT VM; do
  start idle.img
  for _ in $(seq 500); do
    [ "$(mark)" = " 1d1e 5aa5" ] && break
    kill -0 "$dospid" 2>/dev/null || break
    sleep 0.02
  done
  [ "$(mark)" = " 1d1e 5aa5" ] || stopped "idle: the guest's checks"
  children=$(pgrep -P "$dospid")
  [ -n "$children" ] || fail "no virtual machine process"
  case $how in
    TERM) kill -TERM "$dospid"; want=1 ;;
    INT) kill -INT "$dospid"; want=130 ;;
    VM) kill -KILL $children; want=1 ;;
  esac
  finish
  [ $rc -eq $want ] || fail "SIG$how ended dos with $rc, not $want"
  for p in $children; do kill -0 "$p" 2>/dev/null && fail "SIG$how left child $p"; done
  [ "$(mark)" = " 1d1e 5aa5" ] || fail "SIG$how: the memory image lost the guest's writes"
  ipcs_unchanged "SIG$how"
done
grep -q "virtual machine has ended" "$t/out" || fail "the dead virtual machine was not reported"
echo PASS
