# Sourced by em_guests_test.sh: the divide-error guest's checks after its session.
check_div_zero() {
  ended
  if [ "$level" = 2 ]; then
    # Windows 95: the real-mode initialisation patched, five divisions skipped
    # or completed by the workarounds, three reaching the guest.
    [ $((0x$(hex 0x510 2) & 1)) = 0 ] || fail "$kind level $level $guest: service 26 set the carry"
    expect "the real-mode initialisation" 0x52C 2 "9090"
    expect "EAX after IOS" 0x514 4 "00005555"
    expect "EAX after NDIS 1" 0x518 4 "00000000"
    expect "EAX after NDIS 6" 0x51C 4 "00000001"
    expect "ECX after NDIS 7" 0x520 4 "00000001"
    expect "EAX after NDIS 6 again" 0x524 4 "00005555"
    expect "divide errors the guest got" 0x528 4 "00000003"
    local line
    for line in "Div zero Was IOS Bug" "Div zero Was NDIS STALL Bug" "wnPMFault: Div zero Was NDIS COMPDELAY Bug" \
                "wnPMFault:Div zero Was NDIS COMPDELAY Bug"; do
      [ "$(grep -cF "$line" "$log")" = 1 ] || fail "$kind level $level $guest: '$line' not once in the log"
    done
  else
    # Enhanced mode refused: no Windows 95, every division reaches the guest.
    [ $((0x$(hex 0x510 2) & 1)) = 1 ] || fail "$kind level $level $guest: service 26 left the carry clear"
    expect "SI after service 26" 0x512 2 "0002"
    expect "the real-mode initialisation" 0x52C 2 "feeb"
    grep -q "wnWinInitBroadcast: ERROR: Can't run Enhanced Mode with vxl_ldt_aflag = $level" "$log" ||
      fail "$kind level $level $guest: no refusal line"
    expect "EAX after IOS" 0x514 4 "00005555"
    expect "EAX after NDIS 1" 0x518 4 "00005555"
    expect "ECX after NDIS 7" 0x520 4 "00005555"
    expect "divide errors the guest got" 0x528 4 "00000007"
    ! grep -q "Div zero Was" "$log" || fail "$kind level $level $guest: a workaround below level 2"
  fi
}
