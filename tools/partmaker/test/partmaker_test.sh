#!/bin/bash
# partmaker against fsck.fat and mtools: every volume checks clean, is read with
# the FAT type its cluster count gives, and mtools agrees on geometry and space.
set -u
prog=$1
work=$(mktemp -d)
trap 'umount "$work/full" 2>/dev/null; rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# KB sizes: the floppy, both sides of the FAT12/FAT16 boundary window, and sizes
# with 8- and 16-sector clusters.
for kb in 1440 8171 8172 8186 8187 8190 8191 8192 40000 140000 300000; do
  img=$work/v$kb.img
  $prog -s "$img" $kb || { bad "$kb: status $?"; continue; }
  [ "$(stat -c %s "$img")" -eq $((kb * 1024)) ] || bad "$kb: length $(stat -c %s "$img")"
  # Only the label that the boot sector lacks may be reported.
  report=$(fsck.fat -n "$img" 2>&1 | grep -v -e '^fsck.fat ' -e "^Label '' stored" \
    -e 'Auto-removing label' -e '^Leaving filesystem unchanged' -e '^$' \
    -e "^$img: 0 files, 0/[0-9]* clusters\$")
  [ -z "$report" ] || bad "$kb: fsck.fat reports: $report"
  clusters=$(fsck.fat -n "$img" 2>/dev/null | sed -n 's/.*: 0 files, 0\/\([0-9]*\) clusters$/\1/p')
  bits=$(fsck.fat -n -v "$img" 2>/dev/null | sed -n 's/.* FATs, \([0-9]*\) bit entries$/\1/p')
  if [ "$clusters" -lt 4085 ]; then want=12; else want=16; fi
  [ "$bits" = "$want" ] || bad "$kb: fsck reads FAT$bits with $clusters clusters"
  # The fourth FAT byte is 0xFF only on FAT16.
  fourth=$(od -An -tx1 -j515 -N1 "$img" | tr -d ' ')
  if [ "$want" = 16 ]; then [ "$fourth" = ff ] || bad "$kb: FAT16 head byte $fourth"
  else [ "$fourth" = 00 ] || bad "$kb: FAT12 head byte $fourth"; fi
  info=$(minfo -i "$img" ::) || bad "$kb: minfo failed"
  per_cluster=$(sed -n 's/^cluster size: \([0-9]*\) sectors$/\1/p' <<<"$info")
  per_fat=$(sed -n 's/^sectors per fat: \([0-9]*\)$/\1/p' <<<"$info")
  [ "$(od -An -tu2 -j22 -N2 "$img" | tr -d ' ')" = "$per_fat" ] || bad "$kb: minfo FAT size $per_fat"
  free=$(mdir -i "$img" :: | sed -n 's/^ *\([0-9 ]*\) bytes free$/\1/p' | tr -d ' ')
  [ "$free" = $((clusters * per_cluster * 512)) ] || bad "$kb: mdir free $free, fsck $clusters clusters of $per_cluster"
done

# Without -s the file ends after the first sector of the second FAT.
$prog "$work/short.img" 1440 && [ "$(stat -c %s "$work/short.img")" -eq 2560 ] || bad "short volume"

# Usage and refused sizes: status 1 and the message.
check() {  # want-status want-stream want-text args...
  local status=$1 stream=$2 text=$3
  shift 3
  $prog "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  [ $rc -eq "$status" ] || bad "$*: status $rc"
  grep -qF -- "$text" "$work/$stream" || bad "$*: no '$text' on $stream"
}
check 1 out "Usage: $prog [-s] file size"
check 1 out "Usage: $prog [-s] file size" -s "$work/x.img"
check 1 err "ERROR: Size not valid: 0" "$work/x.img" 0
check 1 err "ERROR: Size not valid: abc" "$work/x.img" abc
check 1 err "ERROR: Size not valid: -20" "$work/x.img" -20
check 1 err "ERROR: Size not valid: 5" "$work/x.img" 5
check 1 err "ERROR: Size exceeds maximum 2Gb limit" "$work/x.img" 2097152
check 1 err "ERROR: Cannot create $work/no/x.img" "$work/no/x.img" 1440
(ulimit -f 1000; check 1 err "ERROR: Size exceeds ulimit. ulimit=1000 KB" "$work/x.img" 1440)
[ $fail -eq 0 ] || exit 1   # the subshell's failures show as output only
[ ! -e "$work/x.img" ] || bad "refused size left a file"

# Disk full while allocating: status 3, the message, and no file left.
mkdir "$work/full"
mount -t tmpfs -o size=1m tmpfs "$work/full" || { bad "cannot mount tmpfs"; exit 1; }
check 3 err "ERROR: Could not write the file.  No more room." -s "$work/full/v.img" 4096
[ ! -e "$work/full/v.img" ] || bad "full disk left the file"

[ $fail -eq 0 ] && echo ok
exit $fail
