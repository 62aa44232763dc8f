#!/bin/bash
# Sessions of the installed dos +b with the installed emulator images: the
# release image em.rom, and the trace image quillet.rom when EM_LOG is set.
# The guest's word read across the end of its segment in real mode is a
# fault the module ends the machine for: its exit request is the emulator's
# first event, which enters the image at ring 3 on the monitor's selectors;
# start-up installs the emulator's descriptors, moves it to ring 1 and checks
# the interface; the fault dispatch takes the request, reports the fault that
# led to it and ends the machine. Run as root in the isolation fixture with
# the system installed.
#   em_session_test.sh GUEST_IMAGE BIOS_ROM
set -u
guest=$1 rom=$2
. "$(dirname "$0")/../session/session_fixture.sh"
. "$(dirname "$0")/em_run.sh"
session_scratch emsession 1000
show() {
  echo "--- kernel log"; grep "Vexal" "$klog" | tail -25
  echo "--- dos"; cat "$t/out"; tail -20 "$t/dos.log"
  for l in "$t/em.log" "$HOME/.vexal/em.log"; do [ -f "$l" ] && { echo "--- $l"; cat "$l"; }; done
}
fail() { echo "FAIL: $*"; show; exit 1; }

install_dos_side "$rom"
start_host_kernel
cd "$HOME/drive_c"
for image in em.rom quillet.rom; do
  f=$prefix/$image
  [ -f "$f" ] || fail "$image is not installed"
  [ "$(stat -c '%U %a' "$f")" = "root 644" ] || fail "$image: owner and mode $(stat -c '%U %a' "$f")"
done

# The report's line of the guest's faulting instruction: its CS and linear
# address as the guest kept them at 0x504.
handover_line() {
  local img cs linear ip
  img=$(ls "$t"/img/dosmemimg.* 2>/dev/null | head -1)
  [ -n "$img" ] || return
  cs=$(od -An -tu2 -j $((0x504)) -N 2 "$img" | tr -d ' ')
  linear=$(od -An -tu2 -j $((0x506)) -N 2 "$img" | tr -d ' ')
  ip=$((linear - cs * 16))
  printf '%04X:%04X A1FFFF' "$cs" "$ip"
}
# The kernel's view of the hand-over, in order: the monitor's ring-3
# registration, the emulator's three descriptors, SETUP_EM into ring 1,
# LOAD_EM_PARAMS, then the descriptor tables' start-up at the module's
# default access level 2: the kernel flags window 0x8d twice (base 0, then
# the kernel's address) and the flat selector 0x1f.
check_handover() {
  local what=$1 seen
  seen=$(kernel_since | sed -n 's/.*Vexal: \(SET_LDT_DSCR [0-9a-f]*\): access \([0-9a-f]*\).*/\1 \2/p
s/.*Vexal: SETUP_EM cs \([0-9a-f]*\) ss \([0-9a-f]*\): ring \([0-9]\).*/SETUP_EM \1 \2 ring \3/p
s/.*_V_vm86: \(LOAD_EM_PARAMS\) from.*/\1/p' | tr '\n' ',')
  [ "$seen" = "SETUP_EM 1013 101b ring 3,SET_LDT_DSCR 35 ba,SET_LDT_DSCR 3d b3,SET_LDT_DSCR 84 ec,SETUP_EM 35 3d ring 1,LOAD_EM_PARAMS,SET_LDT_DSCR 8d b1,SET_LDT_DSCR 8d b1,SET_LDT_DSCR 1f f2," ] ||
    fail "$what: the hand-over in the kernel log: '$seen'"
}

for kind in release trace; do
  image=em.rom
  [ "$kind" = trace ] && image=quillet.rom
  # The exit request: the report of the fault that led to it, then the
  # machine ends by SIGTERM and dos with status 1 and its message.
  run_em "$kind" "$guest"
  [ "$(guest_mark)" = " 0002 0000" ] || fail "$kind: step and mark '$(guest_mark)'"
  [ $rc -eq 1 ] || fail "$kind: dos ended with $rc"
  check_handover "$kind"
  grep -q "em_load_image: image $prefix/$image" "$t/dos.log" || fail "$kind: the installed $image not loaded"
  grep -q "virtual machine has ended" "$t/out" || fail "$kind: the end of the machine not reported"
  grep -q "^EX_VXL_EXIT induced exit.$" "$log" || fail "$kind: the log lacks the exit request"
  grep -q "^emExceptionTrace: IntNumber = d, General Protection, Error = 0000$" "$log" ||
    fail "$kind: the report of the fault that led to the request"
  want=$(handover_line)
  [ -n "$want" ] && grep -q "^>$want" "$log" || fail "$kind: no report line '$want' of the faulting instruction"
  [ "$kind" = trace ] && { grep -q "^wnInit: emTraceMask = 1, " "$log" || fail "$kind: no trace mask line"; }
done
echo PASS
