# Sourced by em_guests_test.sh: the language-1 kernel guest's checks after its session.
check_win3_language1() {
  if [ "$level" = 2 ]; then
    ended
    [ "$kind" = release ] || grep -q "^Language 1 $" "$log" || fail "$kind level $level $guest: no 'Language 1' line"
  else
    [ "$(hex 0x500 2)" = 0003 ] || fail "$kind level $level $guest: the guest's step is '$(hex 0x500 2)', not 0003"
    [ $rc -ne 0 ] || fail "$kind level $level $guest: dos ended with 0"
    grep -q "^Failure: Language not supported with LDT access level $level\." "$log" ||
      fail "$kind level $level $guest: no refusal line"
  fi
}
