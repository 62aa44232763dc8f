# Sourced by em_guests_test.sh: the DOS call trace guest's checks after its session.
check_dos_trace() {
  ended
  expect "EAX after the call before" 0x510 4 "80213d00"
  expect "EAX after the call after" 0x514 4 "01210005"
  expect "the caller's AX" 0x518 2 "0005"
  # The pair in the log, in order: the description and the entry line with the
  # caller's CS, then the exit line and the results.
  local pair
  pair=$(grep -A1 -e "^Open: C:\\\\TEST.TXT$" "$log"; grep -A2 -e "^INT 21 exit  AX=0005 " "$log")
  printf '%s\n' "$pair" | sed -n 2p | grep -q "^INT 21 entry AX=3d00 .* CS:IP=0070:" ||
    fail "$kind level $level $guest: no INT 21 entry line after the description: $pair"
  printf '%s\n' "$pair" | sed -n 4,5p | tr '\n' '|' | grep -qx "OK|File Handle = 5|" ||
    fail "$kind level $level $guest: no results after the exit line: $pair"
}
