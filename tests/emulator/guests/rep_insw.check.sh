# Sourced by em_guests_test.sh: the REP INSW guest's checks after its session.
check_rep_insw() {
  ended
  expect "the COM reply's length" 0x538 2 "00b4"
  # 32-bit addressing: three words down from 0x526, EDI past the last, ECX 0.
  expect "EDI after REP INSW" 0x510 4 "00000520"
  expect "ECX after REP INSW" 0x514 4 "00000000"
  expect "the words read downwards" 0x520 10 "5a5a0300010008005a5a"
  # 16-bit addressing: DI and CX move, the high halves stay.
  expect "EDI after the 16-bit REP INSW" 0x518 4 "12340530"
  expect "ECX after the 16-bit REP INSW" 0x51C 4 "abcd0000"
  expect "the 16-bit form's words" 0x530 8 "5a5a0000f5ff5a5a"
}
