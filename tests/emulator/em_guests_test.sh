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
# set while a guest is worked on); EM_GUEST_MODULE_ARGS adds parameters to
# the module's load (e.g. _V_use_fp_hw=0 for sessions without a coprocessor).
# BIOS_ROM notes a reset at 0x50E and ends the session.
set -u
guests=$1 rom=$2
shift 2
. "$(dirname "$0")/../session/session_fixture.sh"
. "$(dirname "$0")/em_run.sh"
session_scratch emguests 1000
. "$(dirname "$0")/em_checks.sh"

install_dos_side "$rom"
cd "$HOME/drive_c"

# Each guest's own checks, check_GUEST, after its session ended.
for guest in "$@"; do
  . "$(dirname "$0")/guests/$guest.check.sh" && declare -F "check_$guest" >/dev/null || fail "no checks for $guest"
done

for level in ${EM_GUEST_LEVELS:-0 1 2}; do
  "$hk" stop >/dev/null 2>&1
  start_host_kernel 1 _V_ldt_aflag=$level ${EM_GUEST_MODULE_ARGS:-}
  for kind in trace release; do
    for guest in "$@"; do
      run_em "$kind" "$guests/$guest.img"
      "check_$guest"
    done
  done
done
echo PASS
