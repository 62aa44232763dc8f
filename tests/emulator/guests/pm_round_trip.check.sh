# Sourced by em_guests_test.sh: the pm round trip guest's checks after its session.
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
  # The SGDT after the trap-encoded SIDT is the emulator's only while it goes
  # on with the next instruction (levels 0 and 1); at level 2 the processor's own.
  local missing=2
  if [ "$level" = 2 ]; then
    [ "$(hex 0x538 6)" != "3f0000100000" ] || fail "$kind level $level $guest: the SGDT after the trap-encoded SIDT was emulated"
    missing=1
  else
    expect "SGDT without announcement after the SIDT" 0x538 6 "3f0000100000"
  fi
  expect "SGDT without announcement stepped into" 0x540 6 "3f0000100000"
  kernel_since | grep -q "SET_VIOBMAP" || fail "$kind level $level $guest: no SET_VIOBMAP in the kernel log"
  if [ "$kind" = trace ]; then
    [ "$(grep -c "ERROR: MISSING PATCH: " "$log")" = $missing ] || fail "$kind level $level $guest: MISSING PATCH lines"
    [ "$(grep "ERROR: MISSING PATCH: " "$log" | grep -c "sgdt")" = $missing ] ||
      fail "$kind level $level $guest: a MISSING PATCH line is not an SGDT's"
  fi
}
