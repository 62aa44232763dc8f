#!/bin/bash
# The installed set-uid drvmount run by an ordinary user (uid 1000, setpriv) in
# the isolation fixture, with recording stand-ins bound over /bin/mount and
# /bin/umount and the token "dosc" naming a node made with mknod.
#   drvmount_test.sh RECORD_MOUNT   (as root, in the isolation fixture, installed)
set -u
standin=$1
prog=/opt/daxholm/bin/drvmount
REC=/var/drvmount-test
fail=0
bad() { echo "FAIL: $*"; fail=1; }
[ "$(stat -c %u:%a "$prog")" = 0:4755 ] || bad "$prog is not installed set-uid root"

rm -rf "$REC" && mkdir -p "$REC/rootdir" "$REC/bin" && chmod 755 "$REC"
cp /usr/bin/mount /usr/bin/umount "$REC/bin/"
trap '"$REC/bin/umount" -l /usr/bin/mount /usr/bin/umount 2>/dev/null; "$REC/bin/umount" -l "$REC/home/top/mnt" 2>/dev/null; rm -rf "$REC"' EXIT
"$REC/bin/mount" --bind "$standin" /usr/bin/mount && "$REC/bin/mount" --bind "$standin" /usr/bin/umount ||
  { echo "FAIL: cannot bind the stand-ins"; exit 1; }

# The caller's tree: top and mount points of uid 1000, one of root's.
home=$REC/home top=$REC/home/top
mkdir -p "$top/mnt" "$top/my dir" "$top/sub/deep" "$top/roots" "$REC/notmine"
touch "$top/afile"
ln -s "$REC/rootdir" "$top/link"
chown -R 1000:1000 "$home"
chown 0:0 "$top/roots"

# The token database.
admin=/usr/vexal/admin
mkdir -p "$admin"
mknod "$REC/dosc-dev" b 7 0
mknod "$REC/char-dev" c 1 3
tokens() {  # tokens DETAIL_LINES...: the DOS-drive class with "dosc" and its detail file
  printf '$PRINTER\n$DOSDRIVE\nshare:share.tok:Another drive\ndosc:dosc.tok:Drive C\n$MOUSE\n' \
    >"$admin/tokens"
  printf 'attachtype=drive\ndrivename=/srv\n' >"$admin/share.tok"
  printf '%s\n' attachtype=drive "$@" >"$admin/dosc.tok"
}
tokens "drivename=$REC/dosc-dev"

run() {  # run ARGS...: as the ordinary user; status in $rc, standard output in $out
  rm -f "$REC/record"
  out=$(setpriv --reuid=1000 --regid=1000 --clear-groups "$prog" "$@"; echo "rc=$?")
  rc=${out##*rc=}
  out=${out%rc=*}
}
expect() {  # expect STATUS TEXT ARGS...
  local status=$1 text=$2; shift 2
  run "$@"
  [ "$rc" = "$status" ] && [ "$out" = "$text" ] ||
    bad "drvmount $*: status $rc, text '$out'; want $status '$text'"
  [ ! -e "$REC/record" ] || bad "drvmount $*: the mount program ran"
}

long=$(printf 'a%.0s' $(seq 101))
deep=$(printf 'b%.0s' $(seq 70))
nl=$'\n'
expect 3 "" 
expect 3 "" -d "$top" -m mnt -t long a b c d e f
expect 3 "" -d "$long" -m mnt
expect 3 "bad command$nl" -c -d "$top" -m mnt
expect 3 "bad command$nl" -d "$top" -m
expect 3 "bad command$nl" -d "$top" -m mnt extra
expect 3 "unspecified mount_point$nl" -d "$top"
expect 3 "unspecified mount_point$nl" -m mnt
expect 3 "-t option must be 'long' or 'short'$nl" -d "$top" -m mnt -t vfat
expect 2 "bad top dir$nl" -d "$REC/absent" -m mnt
expect 2 "reject mount_point $nl" -d "$REC/home/../home/top" -m mnt
expect 2 "illegal top dir$nl" -d "$top/afile" -m mnt
expect 2 "unowned top dir $nl" -d "$REC/notmine" -m mnt
expect 2 "bad mount_point $nl" -d "$top" -m "$deep"
expect 2 "bad mount_point $nl" -d "$top" -m absent
expect 2 "illegal top dir$nl" -d "$top/link" -m .
expect 2 "illegal mount_point $nl" -d "$top" -m afile
expect 2 "illegal mount_point $nl" -d "$top" -m link
expect 2 "unowned mount_point $nl" -d "$top" -m roots
for c in '..' 'sub/../mnt' '|' '*' '~' '`' '$' '\' ';' '<' '>' '{' '}'; do
  expect 2 "reject mount_point $nl" -d "$top" -m "x${c}y"
done
tokens "drivename=$REC/char-dev"
expect 2 "" -d "$top" -m mnt
# A command line for the mount program longer than 256 characters.
tokens "drivename=$REC/$(printf 'd%.0s' $(seq 150))"
expect 3 "" -d "$top" -m mnt
tokens
expect 6 "bad dosc def$nl" -d "$top" -m mnt
printf '$PRINTER\n$DOSDRIVE\nshare:share.tok:Another drive\n' >"$admin/tokens"
expect 6 "no dosc def$nl" -d "$top" -m mnt
rm -f "$admin/tokens"
expect 6 "no dosc def$nl" -d "$top" -m mnt
tokens "drivename=$REC/dosc-dev"

# Mounting: the stand-in sees the type, the options with the caller's ids, an
# empty environment, root's ids and exactly the checked directory, though it
# swaps a link in at the mount point's path before it looks.
mounted() {  # mounted TYPE POINT ARGS...
  local type=$1 point=$2; shift 2
  local checked
  checked=$(stat -c %d:%i "$top/$point")
  echo "$top/$point" >"$REC/swap"
  run "$@"
  [ "$rc" = 0 ] && [ -z "$out" ] || bad "mount $*: status $rc '$out'"
  local fd
  fd=$(sed -n 's|^arg \[/proc/self/fd/\([0-9]*\)\]$|\1|p' "$REC/record")
  local want="argc 7
arg [/bin/mount]
arg [--no-canonicalize]
arg [-t]
arg [$type]
arg [-o]
arg [ro,nosuid,nodev,noexec,check=relaxed,uid=1000,gid=1000,umask=0222]
arg [$REC/dosc-dev]
arg [/proc/self/fd/$fd]
ids 0 0
env []
target $checked"
  [ -n "$fd" ] && [ "$(cat "$REC/record")" = "$want" ] ||
    bad "mount $*: recorded differs: $(diff <(echo "$want") "$REC/record")"
  [ "$(readlink "$top/$point")" = "$REC/rootdir" ] || bad "mount $*: the link was not swapped in"
  rm -f "$top/$point" "$REC/swap" && mv "$top/$point.checked" "$top/$point"
}
mounted vfat mnt -d "$top" -m mnt
mounted vfat mnt -t short -d "$top" -m mnt -t l
mounted msdos mnt -d "$top" -m mnt -t s
mounted vfat "my dir" -d "$top" -m "my dir"
mounted vfat sub/deep -d "$top/" -m /sub/deep
expect_run_failed() {  # the mount program ran and failed
  run "$@"
  [ "$rc" = 5 ] && [ -z "$out" ] && [ -e "$REC/record" ] || bad "drvmount $*: status $rc '$out'"
}
echo 32 >"$REC/status"
expect_run_failed -d "$top" -m mnt
rm -f "$REC/status"

# Unmounting: only where the mount table shows the "dosc" device mounted.
expect 5 "" -d "$top" -u mnt
expect 5 "" -d "$top" -u roots
"$REC/bin/mount" -t tmpfs tmpfs "$top/mnt"
dev=$(stat -c %Hd:%Ld "$top/mnt")
"$REC/bin/mount" -t tmpfs tmpfs "$top/my dir"
expect 5 "" -d "$top" -u "my dir"
"$REC/bin/umount" "$top/my dir"
rm -f "$REC/dosc-dev" && mknod "$REC/dosc-dev" b "${dev%:*}" "${dev#*:}"
expect 5 "" -d "$top" -u sub
run -d "$top" -u mnt
fd=$(sed -n 's|^arg \[/proc/self/fd/\([0-9]*\)\]$|\1|p' "$REC/record" 2>/dev/null)
want="argc 3
arg [/bin/umount]
arg [--no-canonicalize]
arg [-l]
arg [/proc/self/fd/$fd]
ids 0 0
env []
target $(stat -c %d:%i "$top/mnt")"
[ "$rc" = 0 ] && [ -z "$out" ] && [ -n "$fd" ] && [ "$(cat "$REC/record")" = "$want" ] ||
  bad "unmount: status $rc '$out', recorded$nl$(cat "$REC/record" 2>&1)"
echo 1 >"$REC/status"
expect_run_failed -d "$top" -u mnt

[ $fail = 0 ] && echo ok
exit $fail
