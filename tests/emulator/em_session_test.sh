#!/bin/bash
# Sessions of the installed dos +b whose guest hands its events to the
# emulator, once with each image (release and trace) through the EM_IMAGE
# test override: the first event enters the image at ring 3 on the monitor's
# selectors, start-up installs the emulator's descriptors, moves it to ring 1
# and checks the interface; the guest is resumed once, then by variant the
# emulator ends the session, restarts it or ends the machine. Run as root in
# the isolation fixture with the system installed.
#   em_session_test.sh GUEST_DIR RELEASE_IMAGE TRACE_IMAGE BIOS_ROM
# GUEST_DIR holds quit.img, emexit1.img, emexit2.img and restart.img.
set -u
guests=$1 release=$2 trace=$3 rom=$4
. "$(dirname "$0")/../session/session_fixture.sh"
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

# run EMULATOR IMAGE: dos on the guest image with the emulator, to its end;
# its status in $rc. The trace image logs into $t/em.log with trace bit 0x1
# (every instruction the emulator handles disassembled), the release image
# into the default log in the home directory.
run() {
  local emulator=$1 image=$2
  cp "$guests/$image" /var/daxholm/image/std/mono/mono.img
  rm -f "$t"/img/dosmemimg.* "$t/dos.log" "$t/em.log" "$HOME/.vexal/em.log"
  from=$(($(wc -l < "$klog") + 1))
  if [ "$emulator" = "$trace" ]; then export EM_LOG="1:$t/em.log"; else unset EM_LOG; fi
  DOSCONFIG="X:TEST_FILES:EM_IMAGE:$emulator:" timeout 60 $prefix/bin/dos +b -x dir > "$t/out" 2>&1 &
  dospid=$!
  wait "$dospid"
  rc=$?
  dospid=
}
# The words at 0x4F4 (events), 0x500 and 0x502 (step, mark) of the memory image.
words() {
  local img
  img=$(ls "$t"/img/dosmemimg.* 2>/dev/null | head -1)
  [ -n "$img" ] && echo "$(od -An -tx2 -j $((0x4F4)) -N 2 "$img")$(od -An -tx2 -j $((0x500)) -N 4 "$img")" | tr -s ' '
}
# The disassembly line of the guest's first handed-over instruction: its CS
# and linear address as the guest kept them at 0x504; ". " marks the routine
# that emulates MOV from CR0.
handover_line() {
  local img cs linear ip
  img=$(ls "$t"/img/dosmemimg.* 2>/dev/null | head -1)
  [ -n "$img" ] || return
  cs=$(od -An -tu2 -j $((0x504)) -N 2 "$img" | tr -d ' ')
  linear=$(od -An -tu2 -j $((0x506)) -N 2 "$img" | tr -d ' ')
  ip=$((linear - cs * 16))
  printf '%04X:%04X . mov     eax,cr0\n' "$cs" "$ip"
}
kernel_since() { tail -n +"$from" "$klog"; }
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

for emulator in "$release" "$trace"; do
  kind=$(basename "$emulator")

  # The end of the session by the emulator's notice, after one resume.
  run "$emulator" quit.img
  [ "$(words)" = " 0002 0004 5aa5" ] || fail "$kind quit: events, step and mark '$(words)'"
  [ $rc -eq 0 ] || fail "$kind quit: dos ended with $rc"
  check_handover "$kind quit"
  kernel_since | grep -q "Vexal: SETUP_EM cs 1013" || fail "$kind: no first entry registered at ring 3"
  if [ "$emulator" = "$trace" ]; then
    grep -q "^platform=0, vxlsysfd=[0-9a-f]*, spipefd=0$" "$t/em.log" || fail "$kind: no parameter block line"
    grep -qF "wnInit: logfile $t/em.log, vxlwindbg = 0" "$t/em.log" || fail "$kind: no log file line"
    grep -q "^wnInit: emTraceMask = 1, " "$t/em.log" || fail "$kind: no trace mask line"
    want=$(handover_line)
    [ -n "$want" ] && grep -qxF "$want" "$t/em.log" || fail "$kind: no disassembly line '$want' of the handed-over instruction"
    grep -q "^vxl_security = [0-2]$" "$t/em.log" || fail "$kind: no access level line"
    grep -qF "emSendServerQuit called" "$t/em.log" || fail "$kind: no notice line"
  fi

  # emExit(1): the machine ends by SIGTERM, dos with status 1 and its message.
  run "$emulator" emexit1.img
  [ "$(words)" = " 0002 0004 5aa5" ] || fail "$kind emexit1: events, step and mark '$(words)'"
  [ $rc -eq 1 ] || fail "$kind emexit1: dos ended with $rc"
  grep -q "virtual machine has ended" "$t/out" || fail "$kind emexit1: the end of the machine not reported"
  grep -q "just died (stat 15)" "$t/dos.log" || fail "$kind emexit1: the machine did not end by SIGTERM"
  log=$HOME/.vexal/em.log
  [ "$emulator" = "$trace" ] && log=$t/em.log
  grep -q "emExit: non zero ExitCode 1. Unknown Trap." "$log" || fail "$kind emexit1: the log lacks the exit"
  # emExit(2) with nothing logged: the release build leaves no log behind.
  run "$emulator" emexit2.img
  [ $rc -eq 1 ] || fail "$kind emexit2: dos ended with $rc"
  if [ "$emulator" = "$release" ]; then
    [ -e "$HOME/.vexal/em.log" ] && fail "$kind emexit2: the empty log was left behind"
  else
    [ -s "$t/em.log" ] || fail "$kind emexit2: the trace log is empty"
  fi

  # A restart, once: the second boot finds BOOTED and ends the session.
  servers() { kernel_since | sed -n 's/.*DOSSVR_READY from pid \([0-9]*\).*/\1/p' | wc -l; }
  rm -f "$HOME/drive_c/booted"
  run "$emulator" restart.img
  [ $rc -eq 0 ] || fail "$kind restart: dos ended with $rc"
  [ "$(servers)" = 2 ] || fail "$kind restart: $(servers) boots, not 2"
  [ -e "$HOME/drive_c/booted" ] || fail "$kind restart: no first boot"
  rm -f "$HOME/drive_c/booted"
  VEXAL_DISABLE_RESTART=on run "$emulator" restart.img
  [ $rc -eq 0 ] || fail "$kind restart disabled: dos ended with $rc"
  [ "$(servers)" = 1 ] || fail "$kind restart disabled: $(servers) boots, not 1"
  grep -q "SWT_TRYBOOT: Restart Disabled" "$t/dos.log" || fail "$kind: restart not refused"
done
echo PASS
