# Sourced by em_guests_test.sh: the double fault guest's checks after its session.
# The release build restarts the machine at F000:FFF0, where the ROM notes
# it and ends the session; the trace build ends the machine with the report.
check_double_fault() {
  expect "the step" 0x500 2 "0002"
  if [ "$kind" = release ]; then
    expect "the ROM's reset mark" 0x50E 2 "5e5e"
    [ $rc -eq 0 ] || fail "$kind level $level $guest: dos ended with $rc"
  else
    expect "the ROM's reset mark" 0x50E 2 "0000"
    [ $rc -eq 1 ] || fail "$kind level $level $guest: dos ended with $rc"
    grep -q "^emReset: Probably from a double fault.$" "$log" || fail "$kind level $level $guest: no emReset line"
    grep -q "^emReset: IDTR 1c00, Limit 3f.$" "$log" || fail "$kind level $level $guest: no IDTR line"
    grep -q "^emExceptionTrace: IntNumber = 8, Double Fault" "$log" || fail "$kind level $level $guest: no report"
  fi
}
