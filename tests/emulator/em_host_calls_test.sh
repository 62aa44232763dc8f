#!/bin/bash
# Guests of the host system-call bridge and the Windows swap file on the
# installed dos +b, the installed emulator images and the real module, at the
# module's LDT access levels 0, 1 and 2, with sessions as an installed user
# (the set-uid dos). Beside what em_guests_test.sh gives, the guests find the
# test directory $bridge (empty and the user's before each run) and the swap
# directory on a small tmpfs of its own ($swapdir, VEXAL_WINDOWS_SWAPDIR).
# Each level runs every guest three times: the trace image with the swap
# file's trace bit (mask 0x401), the release image, and the trace image
# without that bit and with Windows paging off in the configuration
# ($swap_trace and $paging say which). Run as root in the isolation fixture
# with the system installed.
#   em_host_calls_test.sh GUEST_DIR BIOS_ROM GUEST...
set -u
guests=$1 rom=$2
shift 2
. "$(dirname "$0")/../session/session_fixture.sh"
. "$(dirname "$0")/em_run.sh"
session_scratch emhostcalls 1000
. "$(dirname "$0")/em_checks.sh"

session_uid=1000
bridge=/var/daxholm/bridge
swapdir=/var/daxholm/swap
install_dos_side "$rom"
as_installed_user $session_uid
mkdir -p "$swapdir"
mount -t tmpfs -o size=8m,mode=1777 tmpfs "$swapdir" || fail "no tmpfs for the swap file"
export VEXAL_WINDOWS_SWAPDIR=$swapdir
# dos runs with this umask; the DOS image it reads is made readable first
# (run_em copies each guest over it).
session_umask=027
install -m 644 /dev/null /var/daxholm/image/std/mono/mono.img
cd "$HOME/drive_c"

for guest in "$@"; do . "$(dirname "$0")/guests/$guest.check.sh"; done

# The configuration's Windows paging, on or off.
set_paging() {
  sed -i '/^windowspaging=/d' "$HOME/.vexal/dos.cfd"
  echo "windowspaging=$1" >> "$HOME/.vexal/dos.cfd"
  chown $session_uid:$session_uid "$HOME/.vexal/dos.cfd"
  paging=$1
}

for level in 0 1 2; do
  "$hk" stop >/dev/null 2>&1
  start_host_kernel 1 _V_ldt_aflag=$level
  for run in "trace 401 true" "release - true" "trace 1 false"; do
    read -r kind EM_TRACE_MASK p <<< "$run"
    swap_trace=$([ "$EM_TRACE_MASK" = 401 ] && echo ON || echo OFF)
    set_paging "$p"
    for guest in "$@"; do
      rm -rf "$bridge"
      mkdir "$bridge"
      chown $session_uid:$session_uid "$bridge"
      swap_free=$(($(stat -f -c '%S * %f' "$swapdir")))
      started=$(date +%s)
      umask $session_umask
      run_em "$kind" "$guests/$guest.img"
      umask 022
      ended_at=$(date +%s)
      "check_$guest"
    done
  done
done
echo PASS
