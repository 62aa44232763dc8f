# Sourced by em_guests_test.sh: the no-coprocessor guest's checks after its session.
check_no_coprocessor() {
  ended
  if [ "$kind" = trace ]; then
    grep -q "^HaveFPU = 0$" "$log" || fail "$kind level $level $guest: the session has a coprocessor"
  fi
  expect "device-not-available entries" 0x510 4 "00000000"
  expect "the FIST target" 0x514 4 "5a5a5a5a"
  expect "the code behind the skipped instructions" 0x518 4 "00000001"
}
