# Sourced by the bridge guests' checks: the results of bridge_calls.inc
# against what the test sees on the host ($bridge, $session_uid,
# $session_umask, the run's $started and $ended_at, the kernel log).
bridge_result() { hex $((0x8000 + $1 * 8)) 4; }

# bridge_row SLOT WHAT RESULT ERRNO: the slot's result and errno field.
bridge_row() { pair_row $((0x8000 + $1 * 8)) "$2" result "$3" errno "$4"; }

# A descriptor the guest got: 3 or more, below 64.
bridge_fd() {
  local r
  r=$(bridge_result "$1")
  [ -n "$r" ] && [ $((0x$r)) -ge 3 ] && [ $((0x$r)) -lt 64 ] || fail "$kind level $level $guest: $2 answers $r"
}

# The names of the getdents records at 0x8800 (the i386 kernel's: inode,
# offset, record length, name), one a line, sorted.
bridge_dirents() {
  local img n at=0 len
  img=$(ls "$t"/img/dosmemimg.* | head -1)
  n=$((0x$(bridge_result 11)))
  while [ "$at" -lt "$n" ]; do
    len=$(od -An -tu2 -j $((0x8800 + at + 8)) -N 2 "$img" | tr -d ' ')
    [ "$len" -gt 10 ] || fail "$kind level $level $guest: a getdents record of $len bytes"
    # the name ends at its NUL (the record's last byte is the entry's type)
    dd if="$img" bs=1 skip=$((0x8800 + at + 10)) count=$((len - 10)) 2>/dev/null | tr '\0' '\n' | head -1
    at=$((at + len))
  done | sort
}

check_bridge() {
  local d=$bridge/d f=$bridge/d/f um file_hex pid
  ended
  um=$((0$session_umask))
  bridge_row 0 "mkdir" 00000000 -
  bridge_row 1 "mkdir of an existing directory" ffffffff 00000011
  # A call that succeeds leaves the last errno set.
  bridge_fd 2 "open"
  bridge_row 2 "open" - 00000011
  bridge_row 3 "write" 0000000f -
  bridge_row 4 "lseek" 00000000 -
  bridge_row 5 "read back" 0000000f -
  bridge_row 6 "fstat" 00000000 -
  bridge_row 7 "write from past guest memory" ffffffff 0000000e
  bridge_row 8 "open of a path past guest memory" ffffffff 0000000e
  bridge_row 9 "close" 00000000 -
  bridge_fd 10 "open of the directory"
  [ $((0x$(bridge_result 11))) -gt 0 ] || fail "$kind level $level $guest: getdents answers $(bridge_result 11)"
  bridge_row 12 "close of the directory" 00000000 -
  bridge_fd 13 "creat"
  bridge_row 14 "close" 00000000 -
  bridge_row 15 "unlink" 00000000 -
  bridge_row 16 "unlink of a removed file" ffffffff 00000002
  bridge_row 17 "call 26" ffffffff 00000002
  bridge_row 18 "call 38" ffffffff 00000000
  bridge_row 19 "mkdir of a subdirectory" 00000000 -
  bridge_row 20 "rmdir of a directory not empty" ffffffff 00000027
  bridge_row 21 "rmdir" 00000000 -
  bridge_row 22 "pipe" 00000000 -
  bridge_row 23 "write to the pipe" 00000004 -
  bridge_row 24 "read from the pipe" 00000004 -
  bridge_row 25 "close of the pipe's read end" 00000000 -
  bridge_row 26 "close of the pipe's write end" 00000000 -
  bridge_row 32 "mkdir of a path past guest memory" ffffffff 0000000e

  # The host's view: the directory and the file are the session user's,
  # made with the session's umask, the file holds what was written (and
  # nothing from the refused write); g and s are gone and nothing else is there.
  [ "$(stat -c %u "$d")" = "$session_uid" ] || fail "$kind level $level $guest: $d belongs to $(stat -c %u "$d")"
  [ "$(stat -c %u "$f")" = "$session_uid" ] || fail "$kind level $level $guest: $f belongs to $(stat -c %u "$f")"
  [ "$(stat -c %a "$d")" = "$(printf %o $((0755 & ~um)))" ] || fail "$kind level $level $guest: $d has mode $(stat -c %a "$d")"
  [ "$(stat -c %a "$f")" = "$(printf %o $((0644 & ~um)))" ] || fail "$kind level $level $guest: $f has mode $(stat -c %a "$f")"
  [ "$(printf 'bridged write\r\n' | od -An -tx1 | tr -d ' \n')" = "$(od -An -tx1 "$f" | tr -d ' \n')" ] ||
    fail "$kind level $level $guest: $f holds $(od -An -c "$f")"
  [ "$(ls -A "$bridge")" = d ] && [ "$(ls -A "$d")" = f ] ||
    fail "$kind level $level $guest: the test directory holds $(ls -AR "$bridge")"
  file_hex=$(od -An -tx1 "$f" | tr -d ' \n')
  [ "$(hex 0x8400 15)" = "$file_hex" ] || fail "$kind level $level $guest: read back $(hex 0x8400 15)"
  # "brid" as the little-endian word
  [ "$(hex 0x8608 4)" = "64697262" ] || fail "$kind level $level $guest: the pipe gave $(hex 0x8608 4)"
  # fstat's record: inode, mode, owner and size as the host has them.
  expect "fstat's inode" 0x8504 4 "$(printf %08x "$(stat -c %i "$f")")"
  expect "fstat's mode" 0x8508 2 "$(printf %04x 0x"$(stat -c %f "$f")")"
  expect "fstat's owner" 0x850C 2 "$(printf %04x "$session_uid")"
  expect "fstat's size" 0x8514 4 "$(printf %08x "$(stat -c %s "$f")")"
  [ "$(bridge_dirents | tr '\n' ' ')" = "$(ls -a "$d" | sort | tr '\n' ' ')" ] ||
    fail "$kind level $level $guest: getdents listed '$(bridge_dirents | tr '\n' ' ')'"

  # time, getpid, getuid and umask against the host.
  local now=$((0x$(bridge_result 27)))
  [ "$now" -ge "$started" ] && [ "$now" -le "$ended_at" ] || fail "$kind level $level $guest: time answers $now"
  expect "time's record" 0x8610 4 "$(bridge_result 27)"
  pid=$(kernel_since | sed -n 's/.*_V_vm86: MAKEVMPROC from pid \([0-9]*\).*/\1/p' | head -1)
  [ -n "$pid" ] || fail "$kind level $level $guest: no MAKEVMPROC in the kernel log"
  bridge_row 28 "getpid" "$(printf %08x "$pid")" -
  expect "service 27's pid" 0x8208 4 "$(printf %08x "$pid")"
  bridge_row 29 "getuid" "$(printf %08x "$session_uid")" -
  bridge_row 30 "umask" "$(printf %08x "$um")" -
  bridge_row 31 "umask again" 00000012 -

  # The emulator's own descriptors refused with EBADF (the log's among
  # them), none closed, and the log went on: the register dump after them.
  at_least "descriptors refused" 0x8200 2
  expect "descriptors closed" 0x8204 4 00000000
  grep -q "register dump" "$log" || fail "$kind level $level $guest: no register dump in the log after the closes"
}
