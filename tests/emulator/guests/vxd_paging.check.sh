# Sourced by em_guests_test.sh: the VxD paging guest's checks after its session.
check_vxd_paging() {
  ended
  local loads
  loads=$(kernel_since | grep -c "LOAD_HLT_PATCHES")
  if [ "$level" = 2 ]; then
    # Patched at paging on: the HLT points handed to the module and withdrawn at paging off.
    expect "the segment's HLT points" 0x1410 5 "f45e50f49c"
    expect "the segment's patched INC EBX" 0x1420 1 "90"
    expect "EBX after the segment" 0x518 4 "00000000"
    # Paging on and off, and each dynamic load.
    [ "$loads" = 4 ] || fail "$kind level $level $guest: $loads LOAD_HLT_PATCHES in the kernel log, not 4"
    if [ "$kind" = trace ]; then
      grep -q "^PatchVxDCommon: LOAD_HLT_PATCHES: [1-9a-f][0-9a-f]*, " "$log" || fail "$kind level $level $guest: no table handed over"
      grep -q "^ClearVxDPatches: LOAD_HLT_PATCHES: 0, 0, 0" "$log" || fail "$kind level $level $guest: the table not withdrawn"
      # The module played both: the emulator's own lookups count no call.
      for point in "PUSHF   Addr=1410" "POPF    Addr=1413"; do
        grep -q "^call=     0 .* ins=$point$" "$log" || fail "$kind level $level $guest: no uncounted HLT point '$point'"
      done
    fi
  else
    expect "the segment's PUSHF and POPF" 0x1410 5 "9c5e509d9c"
    expect "the segment's INC EBX" 0x1420 1 "43"
    expect "EBX after the segment" 0x518 4 "00000001"
    # Only the dynamic loads.
    [ "$loads" = 2 ] || fail "$kind level $level $guest: $loads LOAD_HLT_PATCHES below level 2, not 2"
  fi
  # The played or run POPF took the guest's flags; the PUSHF pushed an image with bit 1.
  [ $((0x$(hex 0x514 4) & 0x8d5)) = $((0x8d5)) ] || fail "$kind level $level $guest: flags after the POPF $(hex 0x514 4)"
  [ $((0x$(hex 0x510 4) & 2)) = 2 ] || fail "$kind level $level $guest: flags the PUSHF pushed $(hex 0x510 4)"
  # Both copies of the dynamic VxD patched: the table kept no state of the first.
  expect "the first copy of DYNTEST" 0x1440 1 "90"
  expect "the second copy of DYNTEST" 0x1450 1 "90"
  expect "EBX after both copies" 0x520 4 "00000000"
  # After paging off no version is left: the IOS division reaches the guest.
  expect "divide errors the guest got" 0x51C 4 "00000001"
}
