# Sourced by em_host_calls_test.sh: the swap file guest's checks after its
# session, against the free space of the swap tmpfs before it ($swap_free),
# the run's $paging and $swap_trace, and the module's mappings in the kernel
# log.
# swap_row SLOT WHAT EAX ECX
swap_row() { pair_row $((0x8000 + $1 * 8)) "$2" EAX "$3" ECX "$4"; }

check_swap_file() {
  local size maps want
  ended
  # The size: a third of the free space, whole pages, at most 80 MB.
  size=$((swap_free / 3))
  [ $size -gt $((0x5000000)) ] && size=$((0x5000000))
  size=$(((size + 4095) / 4096 * 4096))
  swap_row 0 "the paging query" "$([ "$paging" = true ] && echo 00000001 || echo 00000000)" -
  swap_row 1 "the trace query" - "$([ "$swap_trace" = ON ] && echo 00000001 || echo 00000000)"
  swap_row 2 "a create on an empty name" 00000000 00000000
  swap_row 3 "a create with too little free space" 00000000 00000000
  swap_row 4 "the create on the default path" b9c00000 "$(printf %08x $((size / 1024)))"
  swap_row 5 "the grow to 80 MB" 00000002 00014000
  swap_row 6 "a grow past 80 MB" 00000000 00014000
  swap_row 7 "the shrink to 1 MB" 00000002 00000400
  swap_row 8 "the close" 00000003 -
  swap_row 9 "a create of 1 MB" b9c00000 00000400
  swap_row 10 "a second create of 2 MB" b9c00000 00000800
  swap_row 11 "a shrink by more than the size" 00000002 00000000
  swap_row 12 "the close of an empty file" 00000003 -
  swap_row 13 "a read" 00000004 -

  # What the module mapped and unmapped in the swap area, in order: the
  # shrink's close unmaps 1 MB, the second create the first file's 1 MB,
  # the over-shrink the 2 MB from the mapping's start; the empty close nothing.
  maps=$(kernel_since | grep -E 'Vexal: VXL_MU?N?MAP .*at (b9[c-f]|b[a-e])[0-9a-f]{5},' |
    sed -e 's/.*Vexal: //' -e 's/fd [0-9]* //')
  want=$(printf '%s\n' \
    "VXL_MMAP at b9c00000, 0x$(printf %x $size) bytes from 0x0: mapped" \
    "VXL_MMAP at $(printf %x $((0xb9c00000 + size))), 0x$(printf %x $((0x5000000 - size))) bytes from 0x$(printf %x $size): mapped" \
    "VXL_MUNMAP at b9d00000, 0x4f00000 bytes: 0" \
    "VXL_MUNMAP at b9c00000, 0x100000 bytes: 0" \
    "VXL_MMAP at b9c00000, 0x100000 bytes from 0x0: mapped" \
    "VXL_MUNMAP at b9c00000, 0x100000 bytes: 0" \
    "VXL_MMAP at b9c00000, 0x200000 bytes from 0x0: mapped" \
    "VXL_MUNMAP at b9c00000, 0x200000 bytes: 0")
  [ "$maps" = "$want" ] || fail "$kind level $level $guest: the swap mappings were
$maps
not
$want"

  # Every name was unlinked at once and the failed creates made nothing.
  [ -z "$(ls -A "$swapdir")" ] || fail "$kind level $level $guest: the swap directory holds $(ls -A "$swapdir")"
  grep -q "wnPageFile: swapFile is missing" "$log" || fail "$kind level $level $guest: no missing-name line"
  grep -q "wnPageFile: not enough freeSpace" "$log" || fail "$kind level $level $guest: no free-space line"
  if [ "$kind" = trace ] && [ "$swap_trace" = ON ]; then
    grep -q "wnPageFile: min = 0 max = 5000000 name $swapdir/swp" "$log" ||
      fail "$kind level $level $guest: the create did not name the default path"
    grep -q "wnPageFile: EM_TRACE_SWAPFILE is ON" "$log" || fail "$kind level $level $guest: no trace query line"
    grep -q "wnPageFile: Read from Swap, esi=0, edi=" "$log" || fail "$kind level $level $guest: no read line"
  elif grep -q "wnPageFile: EM_TRACE_SWAPFILE" "$log"; then
    fail "$kind level $level $guest: swap trace lines without the trace bit"
  fi
}
