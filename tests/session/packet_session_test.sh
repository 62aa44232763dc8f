#!/bin/bash
# Sessions of the installed dos +b on test DOS images that talk to the monitor
# through the packet device: a COM request and its answer, a file on drive C:
# created, written, read back and closed, the end with an exit code, a
# restart, and the ends by SIGTERM, SIGINT and the death of the virtual
# machine process. No end leaves the file server's private temporary
# directory behind, though the guest left a pipe file in it. Run as root in
# the isolation fixture with the system installed.
#   packet_session_test.sh IMAGE_DIR BIOS_ROM
# IMAGE_DIR holds exit0.img, exit7.img, exit9.img, restart.img and idle.img.
# Exit 77 (skipped) says where the sessions stop while a part they need is
# not built yet.
set -u
images=$1 rom=$2
. "$(dirname "$0")/session_fixture.sh"
t=$(mktemp -d /tmp/pktsession.XXXXXX)
session_env 9000
export QPX_TMP=$t/qpxtmp
mkdir "$QPX_TMP"
dospid=
cleanup() {
  [ -n "$dospid" ] && kill -TERM "$dospid" 2>/dev/null && wait "$dospid" 2>/dev/null
  "$hk" stop >/dev/null 2>&1
  rm -rf "$t"
}
trap cleanup EXIT
show() { echo "--- kernel log"; grep "Vexal" "$klog" | tail -15; echo "--- dos"; cat "$t/out"; tail -25 "$t/dos.log"; }
fail() { echo "FAIL: $*"; show; exit 1; }
stops_at() { echo "SKIP: the sessions stop at $*"; show; exit 77; }

install_dos_side "$rom"
start_host_kernel
cd "$HOME/drive_c"

# Starts dos +b on the image; the session runs in the background.
start() {
  cp "$images/$1" /var/daxholm/image/std/mono/mono.img
  rm -f "$t"/img/dosmemimg.* "$t/dos.log"
  $prefix/bin/dos +b -x dir > "$t/out" 2>&1 &
  dospid=$!
}
# Waits for dos to end; its status in $rc, its pid in $dospid_was. The
# session's private temporary directories must be gone with it.
finish() {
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
# A session that did not get its answers: skipped when it ended before the
# guest ran for a part of the system that is not there yet (the module's
# display and keyboard nodes, a command the module answers with EINVAL), a
# failure otherwise.
stopped() {
  local last_line
  last_line=$(tail -1 "$t/out")
  if ! grep -q "DOSSVR_READY" "$klog" 2>/dev/null &&
    echo "$last_line" | grep -Eq 'vdsp/vdsp\? is not available|vkbd/vkbd\? is not available|\(error 22\)'; then
    stops_at "before DOSSVR_READY: $last_line"
  fi
  fail "$1 (step and mark:$(mark))"
}

# The end with an exit code, after the COM answer and the file round trip.
for c in "0 0" "7 1" "9 10"; do
  set -- $c
  rm -f "$HOME/drive_c/test.txt"
  start exit$1.img
  finish
  [ "$(mark)" = " 0006 5aa5" ] || stopped "exit$1: the guest's checks"
  [ $rc -eq $2 ] || fail "exit code $1 ended dos with $rc, not $2"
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
ipc_before=$(ipcs -s -m | grep -c '^0x')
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
  [ "$(ipcs -s -m | grep -c '^0x')" = "$ipc_before" ] || fail "SIG$how left IPC objects: $(ipcs -s -m)"
done
grep -q "virtual machine has ended" "$t/out" || fail "the dead virtual machine was not reported"
echo PASS
