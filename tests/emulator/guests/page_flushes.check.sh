# Sourced by em_guests_test.sh: the page flushes guest's checks after its session.
check_page_flushes() {
  ended
  expect "linear 0x300000 after service 0x43" 0x510 4 "bbbbbbbb"
  expect "linear 0x301000 after service 0x42" 0x514 4 "bbbbbbbb"
  expect "linear 0x50000 after the VM switch" 0x518 4 "bbbbbbbb"
  expect "linear 0x400000 after the context switch" 0x51C 4 "bbbbbbbb"
  expect "linear 0x302000 after service 0x39" 0x520 4 "bbbbbbbb"
  return 0
}
