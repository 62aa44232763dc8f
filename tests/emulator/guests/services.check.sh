# Sourced by em_guests_test.sh: the services guest's checks after its session.
check_services() {
  ended
  # The process that sends the emulator's commands is the virtual machine process.
  local pid
  pid=$(kernel_since | sed -n 's/.*Vexal: _V_vm86: LOAD_EM_PARAMS from pid \([0-9]*\)$/\1/p' | tail -1)
  [ -n "$pid" ] || fail "$kind level $level $guest: no LOAD_EM_PARAMS line in the kernel log"
  expect "the pid in real mode" 0x510 4 "$(printf %08x "$pid")"
  expect "the pid in protected mode" 0x514 4 "$(printf %08x "$pid")"
  expect "EAX after service 0x60" 0x518 4 "5a5a1234"
  expect "EAX after the empty slot 0x53" 0x51C 4 "5a5a1234"
  expect "ECX after services 0x11 and 0x2f" 0x520 4 "5a5a1234"
  expect "traps resumed behind their bytes" 0x524 4 "00000001"
  grep -q -- "-- register dump --" "$log" || fail "$kind level $level $guest: no register dump in $log"
  grep -q "EAX=11112222" "$log" || fail "$kind level $level $guest: the dump lacks the guest's EAX"
  # The counts of the trace build's statistics at the end; the release build keeps none.
  if [ "$kind" = trace ]; then
    grep -q "^VexalFunc 0x1b wnGetVMPid *2$" "$log" || fail "$kind level $level $guest: the count of service 0x1b"
    grep -q "^VexalFunc 0x5e wnNormalExitVM *1$" "$log" || fail "$kind level $level $guest: the count of service 0x5e"
    grep -q "^VexalFunc 0x6" "$log" && fail "$kind level $level $guest: a count for service 0x60"
    grep -q "^VexalFunc 0x53" "$log" && fail "$kind level $level $guest: a count for the empty slot"
  else
    grep -q "VexalFunc" "$log" && fail "$kind level $level $guest: the release build lists services"
  fi
  return 0
}
