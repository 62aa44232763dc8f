# Sourced by em_guests_test.sh: the privilege guest's checks after its session.
check_privilege() {
  ended
  expect "INT 0x40 rounds" 0x510 4 "000003e8"
  expect "the gate's first parameter" 0x514 4 "11111111"
  expect "the gate's second parameter" 0x518 4 "22222222"
  expect "ESP after RETF 8" 0x51C 4 "00006000"
  expect "the general protection's error code" 0x520 4 "00000000"
  expect "the general protection's EIP at the CLI" 0x524 4 "00000001"
  expect "the divide error's EIP at the DIV" 0x528 4 "00000001"
  # The flags' IF, TF and IOPL bits as the guest's PUSHFs saw them, while a
  # proxy in FS has the emulator step the guest. Level 2 has no proxies: there
  # nothing steps the guest, and its PUSHF, POPF and CLI are the processor's
  # and the module's (the emulator logs no POPF).
  if [ "$level" = 2 ]; then
    [ "$kind" = trace ] && popf_lines "" 0
  else
    expect "level 0 flags after CLI" 0x52C 4 "00000000"
    expect "level 0 flags after POPF of IF" 0x530 4 "00000200"
    expect "level 0 flags after POPF of IOPL 3" 0x534 4 "00003000"
    expect "level 3 (IOPL 0) flags after POPF of IF and IOPL 3" 0x538 4 "00000000"
    expect "level 3 (IOPL 3) native PUSHF image after CLI" 0x53C 4 "00000100"
    expect "level 3 (IOPL 3) flags after POPF of IF and IOPL 0" 0x540 4 "00003200"
    if [ "$kind" = trace ]; then
      popf_lines "New IF 1, Old IF 0" 2
      popf_lines "New IOPL 3, Old IOPL 0" 1
      popf_lines "Not changing IOPL. New IOPL 0, Stack IOPL 3." 1
      popf_lines "Not changing IOPL. New IOPL 3, Stack IOPL 0." 1
    fi
  fi
  # The call gate's services, their results in L_DATA (base 0x2000).
  expect "service 0's copy" 0x2140 8 "1122334455667788"
  expect "EBX after service 0" 0x2100 4 "00001111"
  expect "EDI after service 0" 0x2104 4 "00002222"
  expect "ES after service 0" 0x2108 2 "00a7"
  expect "DS after service 0" 0x210A 2 "00a7"
  expect "the bytes service 0 popped" 0x210C 4 "00000008"
  expect "SS after service 1 on the caller's own stack" 0x2110 2 "0057"
  expect "SS after service 2" 0x2112 2 "00a7"
  expect "the bytes service 1 popped" 0x2114 4 "00000006"
  expect "EAX after service 1" 0x2118 4 "00003333"
  expect "EBX after service 1" 0x211C 4 "00004444"
  expect "ES after service 1" 0x2120 2 "00a7"
  expect "service 1's access word" 0x209D 2 "4ff2"
  expect "the stack service 2 noted" 0x44C0 2 "009f"
}

# popf_lines TEXT N: the emulator logged N POPF lines with TEXT.
popf_lines() {
  local seen
  seen=$(grep -c "^emPOPF: .*$1" "$log")
  [ "$seen" = "$2" ] || fail "$kind level $level $guest: $seen lines 'emPOPF: ... $1', not $2"
}
