#!/bin/bash
# Tiny guests on the installed dos +b, the installed emulator images and the
# real module, at the module's LDT access levels 0 and 1, once with each
# image (release, and trace when EM_LOG is set). Each guest keeps its results
# in guest memory, which the test reads through the session's memory image,
# and ends the session with the SWT_EXIT notice (exit code 0) once its own
# checks passed. Run as root in the isolation fixture with the system
# installed.
#   em_guests_test.sh GUEST_DIR BIOS_ROM GUEST...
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

# Each guest's own checks, after its session ended.
check_pm_round_trip() {
  ended
  expect "SGDT" 0x510 6 "3f0000100000"
  expect "SIDT" 0x518 6 "ff07001c0000"
  expect "SMSW" 0x520 2 "0011"
  expect "CPUID 0 EAX" 0x524 4 "00000001"
  expect "CPUID 1 EAX" 0x528 4 "00000500"
  # The FPU bit as the module gave the session a coprocessor (the trace log's
  # HaveFPU line; the trace image runs first).
  [ "$kind" = trace ] && have_fpu=$(sed -n 's/^HaveFPU = \([01]\)$/\1/p' "$log")
  [ $((0x$(hex 0x52C 4) & 1)) = "${have_fpu:-x}" ] || fail "$kind level $level $guest: CPUID 1 EDX $(hex 0x52C 4), HaveFPU ${have_fpu:-unknown}"
  expect "trap-encoded SIDT" 0x530 6 "ff07001c0000"
  expect "SGDT without announcement" 0x538 6 "3f0000100000"
  kernel_since | grep -q "SET_VIOBMAP" || fail "$kind level $level $guest: no SET_VIOBMAP in the kernel log"
  if [ "$kind" = trace ]; then
    [ "$(grep -c "ERROR: MISSING PATCH: " "$log")" = 1 ] || fail "$kind level $level $guest: MISSING PATCH lines"
    grep "ERROR: MISSING PATCH: " "$log" | grep -q "sgdt" || fail "$kind level $level $guest: the MISSING PATCH line is not the SGDT's"
  fi
}

check_privilege() {
  ended
  expect "INT 0x40 rounds" 0x510 4 "000003e8"
  expect "the gate's first parameter" 0x514 4 "11111111"
  expect "the gate's second parameter" 0x518 4 "22222222"
  expect "ESP after RETF 8" 0x51C 4 "00006000"
  expect "the general protection's error code" 0x520 4 "00000000"
  expect "the general protection's EIP at the CLI" 0x524 4 "00000001"
  expect "the divide error's EIP at the DIV" 0x528 4 "00000001"
}

# at_least WHAT OFFSET N: the guest's dword at OFFSET is N or more.
at_least() {
  local seen
  seen=$(hex "$2" 4)
  [ -n "$seen" ] && [ $((0x$seen)) -ge "$3" ] || fail "$kind level $level $guest: $1 is '$seen', below $3"
}
check_interrupts() {
  ended
  # A tick may come between the guest's last count check and its CLI.
  at_least "timer interrupts through the HLTs" 0x510 5
  at_least "timer interrupts through the far-JMP loop" 0x514 10
}

# The release build restarts the machine at F000:FFF0, where the ROM notes
# it and ends the session; the trace build ends the machine with the report.
check_double_fault() {
  expect "the step" 0x500 2 "0002"
  if [ "$kind" = release ]; then
    expect "the ROM's reset mark" 0x50E 2 "5e5e"
    [ $rc -eq 0 ] || fail "$kind level $level $guest: dos ended with $rc"
  else
    expect "the ROM's reset mark" 0x50E 2 "0000"
    [ $rc -eq 1 ] || fail "$kind level $level $guest: dos ended with $rc"
    grep -q "^emReset: Probably from a double fault.$" "$log" || fail "$kind level $level $guest: no emReset line"
    grep -q "^emReset: IDTR 1c00, Limit 3f.$" "$log" || fail "$kind level $level $guest: no IDTR line"
    grep -q "^emExceptionTrace: IntNumber = 8, Double Fault" "$log" || fail "$kind level $level $guest: no report"
  fi
}

check_coprocessor() {
  ended
  expect "device-not-available entries" 0x510 4 "00000002"
  expect "its EIP at the instruction with TS" 0x514 4 "00000001"
  expect "its EIP at the instruction with EM" 0x518 4 "00000001"
}

for level in 0 1; do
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
