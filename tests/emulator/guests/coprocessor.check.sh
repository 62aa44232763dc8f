# Sourced by em_guests_test.sh: the coprocessor guest's checks after its session.
check_coprocessor() {
  ended
  expect "device-not-available entries" 0x510 4 "00000002"
  expect "its EIP at the instruction with TS" 0x514 4 "00000001"
  expect "its EIP at the instruction with EM" 0x518 4 "00000001"
}
