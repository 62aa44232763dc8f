# Sourced by em_guests_test.sh: the fast switches guest's checks after its session.
check_fast_switches() {
  ended
  # Service 6: the chain from entry 18 (each entry's first word the next,
  # its byte 4 0x80) up to entry 32, and entry 14 the LDT itself.
  expect "AX after service 6" 0x53A 2 "0100"
  expect "DI after service 6" 0x53C 2 "00f8"
  expect "the chain's first entry" 0x9490 5 "9800000080"
  expect "the chain's last entry" 0x94F8 5 "0001000080"
  expect "the LDT's own entry 14" 0x9470 8 "ff01009400b30000"
  expect "LDT selector 0x10F after the first switch" 0x510 2 "a001"
  expect "selector 0x117 written by service 7" 0x512 2 "a002"
  expect "selector 0x11F written by service 12" 0x514 2 "a003"
  expect "selector 0x117 rebased by service 14" 0x516 2 "a004"
  expect "selector 0x127 copied by service 8" 0x518 2 "a003"
  expect "AX after service 13: the chain's old head" 0x51A 2 "1234"
  expect "CF after service 13 into the chain" 0x51C 1 "00"
  expect "CF after service 13 at BX 0x29F" 0x51E 1 "01"
  expect "the chain's head after service 13" 0x910A 2 "0520"
  expect "the killed entry's link, access and flags" 0x9520 8 "3412209800000000"
  expect "the words of service 5" 0x8A00 10 "efbeefbeefbeefbe0000"
  expect "DI after service 5" 0x520 2 "8a08"
  expect "CX after service 5" 0x522 2 "ffff"
  expect "AX after service 53" 0x524 2 "008a"
  expect "the stack bytes service 53 took" 0x526 2 "000c"
  expect "the stack bytes service 55 took" 0x528 2 "0002"
  [ $((0x$(hex 0x52A 2) & 0x3202)) = $((0x3002)) ] ||
    fail "$kind level $level $guest: the flags service 55 stored are $(hex 0x52A 2), not IOPL 3 with IF clear"
  expect "SP on the level-0 stack after service 25" 0x52C 2 "5ff2"
  expect "DX after service 25: the word at the level-0 code's base" 0x52E 2 "31fa"
  [ $((0x$(hex 0x530 4) & 1)) = 0 ] || fail "$kind level $level $guest: EAX after service 25 is $(hex 0x530 4), PE set"
  # What service 25 pushed as an interrupt into level 0 does: SS 0x4B and
  # SP 0x3000, CS 0x5B, the IP behind the trap, DX and EAX.
  expect "the level-0 stack after service 25" 0x5FF2 6 "777766665555"
  expect "the IP service 25 pushed" 0x538 2 "0001"
  expect "the level-0 stack's CS, SP and SS" 0x5FFA 6 "5b0000304b00"
  expect "LDT selector 0x10F after the second switch" 0x534 2 "a001"
  expect "the restart" 0x536 2 "0001"
  if [ "$kind" = trace ]; then
    [ "$(sed -n 's/^setHoldInts *\t *\([0-9]*\)$/\1/p' "$log")" = 1 ] ||
      fail "$kind level $level $guest: setHoldInts is '$(grep '^setHoldInts' "$log")', not 1"
  fi
  return 0
}
