# Sourced by em_guests_test.sh: the paging guest's checks after its session.
check_paging() {
  ended
  expect "page faults" 0x510 4 "00000001"
  expect "CR2 in the handler" 0x514 4 "00400000"
  expect "the error code (a write at level 0 to a page not present)" 0x518 4 "00000002"
  expect "the write done again, in the frame the handler mapped" 0x51C 4 "5a5a5a5a"
  expect "the page before its entry changed" 0x520 4 "aaaa0001"
  expect "the page before INVLPG" 0x524 4 "aaaa0001"
  expect "the page after INVLPG" 0x528 4 "bbbb0002"
  expect "the page after the CR3 reload" 0x52C 4 "cccc0003"
  expect "the page under the other directory" 0x530 4 "eeee0005"
  # Paging on, the other directory, paging off with PE (the I/O bitmap
  # unloaded after it), in that order.
  local sent
  sent=$(kernel_since | sed -n 's/.*_V_vm86: \(WIN_PAGE\|SET_VIOBMAP\) from.*/\1/p' | tr '\n' ' ')
  case "$sent" in
    *"WIN_PAGE WIN_PAGE WIN_PAGE SET_VIOBMAP ") ;;
    *) fail "$kind level $level $guest: the module was sent: $sent" ;;
  esac
}
