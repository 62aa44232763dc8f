#!/bin/bash
# Tiny guests on the installed dos +b, the installed emulator images and the
# real module, at each of the module's LDT access levels 0, 1 and 2 (its
# default), once with each image (release, and trace when EM_LOG is set).
# Each guest keeps its results in guest memory, which the test reads through
# the session's memory image, and ends the session with the SWT_EXIT notice
# (exit code 0) once its own checks passed. Run as root in the isolation
# fixture with the system installed.
#   em_guests_test.sh GUEST_DIR BIOS_ROM GUEST...
# Each GUEST's checks are check_GUEST in guests/GUEST.check.sh.
# EM_GUEST_LEVELS, when set, names the access levels instead (a narrower
# set while a guest is worked on).
# BIOS_ROM notes a reset at 0x50E and ends the session.
set -u
guests=$1 rom=$2
shift 2
. "$(dirname "$0")/../session/session_fixture.sh"
. "$(dirname "$0")/em_run.sh"
session_scratch emguests 1000
show() {
  echo "--- kernel log"; tail -40 "$klog"
  echo "--- dos"; cat "$t/out"; tail -20 "$t/dos.log"
  for l in "$t/em.log" "$HOME/.vexal/em.log"; do [ -f "$l" ] && { echo "--- $l"; tail -80 "$l"; }; done
}
fail() { echo "FAIL: $*"; show; exit 1; }

install_dos_side "$rom"
cd "$HOME/drive_c"

# hex OFFSET BYTES: the bytes of the memory image at OFFSET as one hex word,
# little-endian (BYTES 2 or 4), or as bytes in order (BYTES 6).
hex() {
  local img
  img=$(ls "$t"/img/dosmemimg.* 2>/dev/null | head -1)
  [ -n "$img" ] || return
  case $2 in
    2) od -An -tx2 -j $(($1)) -N 2 "$img" | tr -d ' ' ;;
    4) od -An -tx4 -j $(($1)) -N 4 "$img" | tr -d ' ' ;;
    *) od -An -tx1 -j $(($1)) -N "$2" "$img" | tr -d ' ' ;;
  esac
}
expect() {  # expect WHAT OFFSET BYTES VALUE
  local seen
  seen=$(hex "$2" "$3")
  [ "$seen" = "$4" ] || fail "$kind level $level $guest: $1 is '$seen', not '$4'"
}

# The guest's end: its end mark and SWT_EXIT with code 0.
ended() {
  [ "$(hex 0x500 2)" = "50c0" ] || fail "$kind level $level $guest: the guest's step is '$(hex 0x500 2)'"
  [ $rc -eq 0 ] || fail "$kind level $level $guest: dos ended with $rc"
}

# at_least WHAT OFFSET N: the guest's dword at OFFSET is N or more.
at_least() {
  local seen
  seen=$(hex "$2" 4)
  [ -n "$seen" ] && [ $((0x$seen)) -ge "$3" ] || fail "$kind level $level $guest: $1 is '$seen', below $3"
}

# Each guest's own checks, check_GUEST, after its session ended.
for guest in "$@"; do
  . "$(dirname "$0")/guests/$guest.check.sh" && declare -F "check_$guest" >/dev/null || fail "no checks for $guest"
done

for level in ${EM_GUEST_LEVELS:-0 1 2}; do
  "$hk" stop >/dev/null 2>&1
  start_host_kernel 1 _V_ldt_aflag=$level
  for kind in trace release; do
    for guest in "$@"; do
      run_em "$kind" "$guests/$guest.img"
      "check_$guest"
    done
  done
done
echo PASS
