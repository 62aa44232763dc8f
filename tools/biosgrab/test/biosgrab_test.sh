#!/bin/bash
# biosgrab on fixture memory devices: a private /dev (own mount namespace) whose
# "mem" and "kmem" are links to files holding ROMs at 0xC0000. Snapshots are
# compared with dd of the same range; a set-uid copy run by an ordinary user
# makes the snapshot as that user and never follows a link at its name.
#   biosgrab_test.sh BIOSGRAB   (as root, in the isolation fixture with the
#   system installed: the texts come from the installed catalogue)
set -u
if [ -z "${BIOSGRAB_TEST_NS:-}" ]; then
  exec env BIOSGRAB_TEST_NS=1 unshare --mount --propagation private "$0" "$@"
fi
prog=$1
work=$(mktemp -d)
trap 'cd /; umount -l /dev 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# A private /dev with the nodes the tools need and the two fixture links.
mkdir "$work/hostdev"
mount --bind /dev "$work/hostdev"
mount -t tmpfs -o mode=755 tmpfs /dev
for n in null zero urandom; do
  touch "/dev/$n" && mount --bind "$work/hostdev/$n" "/dev/$n"
done
umount -l "$work/hostdev"

ROM=$((0xC0000))
# fixture NAME LENGTH_BYTE [SIZE]: random memory with a ROM header at 0xC0000.
fixture() {
  local size=${3:-$((0x100000))}
  head -c "$size" /dev/urandom >"$work/$1"
  printf "\x55\xaa\x$2" | dd of="$work/$1" bs=1 seek=$ROM conv=notrunc status=none
}
use_mem() { ln -sfn "$work/$1" /dev/mem; }

# Lengths and the sizes they give.
cd "$work"
for c in 40:32768 60:49152 10:32768 00:32768 ff:130560; do
  len=${c%%:*} size=${c#*:}
  fixture "m$len" "$len"; use_mem "m$len"
  "$prog" 0xC0000 "rom$len" 2>err; rc=$?
  [ $rc = 0 ] && [ ! -s err ] || bad "length 0x$len: status $rc: $(cat err)"
  [ "$(stat -c %s "rom$len" 2>/dev/null)" = "$size" ] || bad "length 0x$len: not $size bytes"
  dd if="m$len" iflag=skip_bytes,count_bytes skip=$ROM count="$size" status=none |
    cmp -s - "rom$len" || bad "length 0x$len: bytes differ from the device"
done
"$prog" c0000 plain 2>err && cmp -s plain romff || bad "address without 0x: $(cat err)"

# check STATUS TEXT COMMAND...: status and the text on standard error.
check() {
  local want=$1 text=$2; shift 2
  "$@" >out 2>err; local rc=$?
  [ "$rc" = "$want" ] || bad "$*: status $rc, not $want"
  grep -qF -- "$text" err || bad "$*: no '$text' in: $(cat err)"
  [ ! -s out ] || bad "$*: wrote on standard output"
}
# No ROM at the address: the operand named, no file.
check 10 "No ROM starts at 0xD0000" "$prog" 0xD0000 none
[ ! -e none ] || bad "a file was made for an address without a ROM"
check 10 "usage: $prog hexaddr file [-k]" "$prog" 0xC0000 x -x
check 10 "usage:" "$prog" 0xC0000
check 10 "usage:" "$prog" 0xC0000 a -k b
check 10 "usage:" "$prog" 0xC0000zz trailing
check 10 "usage:" "$prog" 0x trailing
[ ! -e trailing ] || bad "a file was made for a bad address"
ln -sfn "$work/m60" /dev/kmem
"$prog" 0xC0000 viak -kmem 2>err && cmp -s viak rom60 || bad "-kmem: $(cat err)"
# Messages name the device that was chosen.
rm -f /dev/kmem
check 10 "Cannot open /dev/kmem for reading" "$prog" 0xC0000 k1 -k
fixture short 60 $((ROM + 40000)); ln -sfn "$work/short" /dev/kmem; use_mem short
check 10 "Cannot read a whole block of the ROM from /dev/kmem" "$prog" 0xC0000 k2 -k
# A read that fails part-way leaves no snapshot.
check 10 "Cannot read a whole block of the ROM from /dev/mem" "$prog" 0xC0000 partial
[ ! -e partial ] || bad "a short ROM image was left behind"
rm -f /dev/mem
check 10 "Cannot open /dev/mem for reading" "$prog" 0xC0000 k3
use_mem m60
# A write that fails part-way removes the snapshot.
mkdir small && mount -t tmpfs -o size=16k tmpfs small
check 10 "Cannot write a whole block of the ROM to small/rom" "$prog" 0xC0000 small/rom
[ ! -e small/rom ] || bad "a partial snapshot was left on a full disk"
umount small

# Installed with a saved root id, run by an ordinary user.
mkdir suid mine && cp "$prog" suid/biosgrab && chmod 4755 suid/biosgrab
cp "$prog" suid/unprivileged
chown 1000:1000 mine
chmod 600 m60
user() { setpriv --reuid=1000 --regid=1000 --clear-groups "$@"; }
user suid/biosgrab 0xC0000 mine/snap 2>err || bad "set-uid run: $(cat err)"
[ "$(stat -c %u:%g mine/snap 2>/dev/null)" = 1000:1000 ] || bad "snapshot not the caller's"
cmp -s mine/snap rom60 || bad "set-uid snapshot differs"
user suid/unprivileged 0xC0000 mine/plain 2>err
grep -qF "Cannot open /dev/mem for reading" err && [ ! -e mine/plain ] ||
  bad "the device was readable without privileges: $(cat err)"
echo "root's own" >rootfile && chmod 644 rootfile
ln -s "$work/rootfile" mine/link
user suid/biosgrab 0xC0000 mine/link >out 2>err; rc=$?
[ $rc = 10 ] && grep -qF "Cannot create mine/link" err || bad "link at the target: $rc $(cat err)"
[ "$(cat rootfile)" = "root's own" ] && [ "$(stat -c %u rootfile)" = 0 ] ||
  bad "the file behind the link was changed"

[ $fail = 0 ] && echo ok
exit $fail
