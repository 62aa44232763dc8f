# Sourced by em_guests_test.sh: the port trapping guest's checks after its session.
check_io_trapping() {
  ended
  expect "refusals after LTR" 0x510 4 "00000000"
  expect "refusals after services 30 and 31" 0x514 4 "00000000"
  expect "refusals with the bitmap moved and no service" 0x518 4 "00000000"
  expect "refusals after service 28" 0x51C 4 "00000001"
  expect "refusals after service 29" 0x520 4 "00000000"
  expect "refusals with every port trapped and the bitmap moved" 0x524 4 "00000000"
  # LTR, 31, 28, 29, 28 with 0x3B4, the way out of protected mode: one
  # SET_VIOBMAP each; service 30 and the last 28 hand nothing over.
  local blocks
  blocks=$(kernel_since | grep -c "Vexal: _V_vm86: SET_VIOBMAP from pid")
  [ "$blocks" = 6 ] || fail "$kind level $level $guest: $blocks SET_VIOBMAP in the kernel log, not 6"
  return 0
}
