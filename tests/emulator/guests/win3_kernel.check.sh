# Sourced by em_guests_test.sh: the Windows 3.x kernel guest's checks after its session.
check_win3_kernel() {
  ended
  expect "the real-mode kernel's patched code" 0x33300 5 "f05f1987c9"
  expect "BX after the real-mode kernel" 0x510 2 "0000"
  expect "segment 53's patched code" 0x1442 3 "909090"
  expect "BX after segment 53" 0x514 2 "0000"
  expect "the POP site after segment 1's notice" 0x518 3 "8f46fc"
  expect "the POP site after segment 2's notice" 0x1410 3 "f05f37"
  expect "ESP after the POP site" 0x524 1 "01"
  # Service 55 wrote the flags (bit 1 always set), not the popped 1234h.
  local word
  word=$(hex 0x51C 2)
  [ "$word" != 1234 ] && [ $((0x$word & 2)) = 2 ] || fail "$kind level $level $guest: [BP-4] after the POP site is '$word'"
  # Service 25 ran in the real-mode kernel (whose stack switch real mode refuses).
  grep -q "^CATCH_FAULT:Exception caught wnDoFast386RM\.$" "$log" || fail "$kind level $level $guest: service 25 not reached"
  local line
  if [ "$kind" = trace ]; then
    for line in "Language 0 " "Fixing Size53 and PM307 for language 0" "Fixed language to language 3" \
                "Patching PM segment 13, selector 40...SUCCESS" \
                "Patching PM module SYSDETMG, logical segment 2, selector 18..."; do
      grep -qF "$line" "$log" || fail "$kind level $level $guest: no '$line' in the log"
    done
    grep -A1 "^Patching real mode\.\.\.$" "$log" | grep -q "^SUCCESS$" || fail "$kind level $level $guest: real mode not patched"
  fi
  # The trap gates are redirected at level 2 only, which this host refuses.
  if [ "$level" = 2 ]; then
    for line in "TRAP=01, errno=22" "TRAP=06, errno=22"; do
      grep -q "^RedirectUnixIDTGates: SET_TRAP_GATE failed, $line$" "$log" ||
        fail "$kind level $level $guest: no failed redirection $line"
    done
  elif grep -q "RedirectUnixIDTGates" "$log"; then
    fail "$kind level $level $guest: trap gates redirected below level 2"
  fi
}
