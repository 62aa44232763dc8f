# Sourced by em_guests_test.sh: the privilege guest's checks after its session.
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
