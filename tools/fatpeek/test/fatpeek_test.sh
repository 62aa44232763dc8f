#!/bin/bash
# fatpeek on images made by mkfs.fat, mcopy and sfdisk, checked with fsck.fat and
# mtools; crafted images with hostile names, loops and oversized FATs.
set -u
fatpeek=$1
partmaker=$2
craft=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
fail=0
bad() { echo "FAIL: $*"; fail=1; }
fp() { "$fatpeek" -s "$@"; }

head -c 3000 /dev/urandom >small.bin
head -c 70000 /dev/urandom >large.bin
printf 'hello\n' >hello.txt

# The volume of an image (a file holding it from byte offset $2) must check clean.
fsck_clean() {  # image offset label
  dd if="$1" of=vol.fsck bs=512 skip=$(($2 / 512)) status=none
  # partmaker's boot sectors have no label field, which fsck.fat reports.
  fsck.fat -n vol.fsck 2>&1 | grep -v -e '^fsck.fat ' -e "^Label '' stored" -e 'Auto-removing label' \
    -e '^Leaving filesystem unchanged' -e '^$' -e '^vol.fsck: [0-9]* files, [0-9/]* clusters$' >fsck.out
  [ ! -s fsck.out ] || bad "$3: fsck.fat: $(cat fsck.out)"
  rm -f vol.fsck
}

# Copies in and out, rename and delete, each checked against mtools.
exercise() {  # image offset fatpeek-operand label
  local img=$1 off=$2 op=$3 label=$4 m="$1@@$2"
  mcopy -i "$m" small.bin hello.txt :: || { bad "$label: mcopy"; return; }
  fp "$op" <<<"dir -s" >dir.out
  grep -qx 'small.bin 3000' dir.out && grep -qx 'hello.txt 6' dir.out || bad "$label: dir: $(cat dir.out)"
  rm -rf out && mkdir out
  fp "$op" <<<"copyfrom * out" || bad "$label: copyfrom status"
  cmp -s out/small.bin small.bin && cmp -s out/hello.txt hello.txt || bad "$label: copyfrom bytes"
  printf 'copyto large.dat large.bin\nrename hello.txt greet.txt\ndelete small.bin\n' | fp "$op" \
    || bad "$label: write status"
  fsck_clean "$img" "$off" "$label"
  mdir -b -i "$m" :: | tr a-z A-Z | sort >mdir.out
  printf '::/GREET.TXT\n::/LARGE.DAT\n' | cmp -s - mdir.out || bad "$label: mdir sees $(cat mdir.out)"
  mtype -i "$m" ::large.dat | cmp -s - large.bin || bad "$label: mtype large.dat"
  mtype -i "$m" ::greet.txt | cmp -s - hello.txt || bad "$label: mtype greet.txt"
  fp "$op" <<<"clean"
  [ -z "$(mdir -b -i "$m" ::)" ] || bad "$label: clean left files"
  fsck_clean "$img" "$off" "$label clean"
}

# Prepends a virtual disk header whose data start at byte 512.
with_header() {  # in out
  python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<HHHHI",0xDE10,16,63,100,512).ljust(512,b"\0"))' >"$2"
  cat "$1" >>"$2"
}

# Bare FAT12 and FAT16 volumes, with and without the header.
mkfs.fat -C -F 12 f12.img 1440 >/dev/null
mkfs.fat -C -F 16 f16.img 20480 >/dev/null
for t in 12 16; do
  cp f$t.img h$t.tmp && with_header h$t.tmp h$t.img && rm h$t.tmp
  exercise f$t.img 0 f$t.img "FAT$t"
  exercise h$t.img 512 h$t.img "FAT$t with header"
  [ "$("$fatpeek" -d f$t.img)" = 0 ] || bad "FAT$t -d"
done

# A partitioned disk: a primary FAT16 volume, an extended partition with two
# logical drives (the second reached through a link relative to the extended one).
truncate -s 64M disk.raw
sfdisk -q disk.raw <<'PARTS' >/dev/null
start=2048, size=20480, type=6
start=22528, size=100000, type=5
start=24576, size=20480, type=6
start=47104, size=20480, type=1
PARTS
starts=$(sfdisk -d disk.raw | sed -n 's/.*start= *\([0-9]*\), size=.*type=[16]$/\1/p')
[ "$(wc -w <<<"$starts")" = 3 ] || bad "sfdisk layout: $starts"
for s in $starts; do mkfs.fat -F 16 --offset=$s disk.raw 10240 >/dev/null 2>&1 || bad "mkfs at $s"; done
with_header disk.raw disk.img
[ "$("$fatpeek" -d disk.raw)" = "1 2 3 " ] || bad "-d on a partitioned disk: '$("$fatpeek" -d disk.raw)'"
n=0
for s in $starts; do
  n=$((n + 1))
  exercise disk.raw $((s * 512)) "disk.raw,$n" "partition $n"
  exercise disk.img $((s * 512 + 512)) "disk.img,$n" "partition $n with header"
done
fp disk.raw </dev/null 2>err.out; rc=$?
[ $rc = 1 ] && grep -q 'Invalid extended partition number' err.out || bad "no number: $rc"
"$fatpeek" disk.raw,26 </dev/null 2>err.out; grep -q 'Invalid extended driver number' err.out || bad ",26"
"$fatpeek" disk.raw,x </dev/null 2>err.out; grep -q 'Invalid filename syntax' err.out || bad ",x"

# partmaker volumes carry no type text: a FAT16 one must be read as FAT16.
"$partmaker" -s pm.img 20000 >/dev/null 2>&1
[ "$("$fatpeek" -d pm.img)" = 0 ] || bad "partmaker volume -d"
exercise pm.img 0 pm.img "partmaker FAT16"
"$partmaker" pm-short.img 1440 >/dev/null 2>&1
fp pm-short.img </dev/null 2>err.out; rc=$?
[ $rc = 1 ] && grep -q 'read of rootdir failed' err.out || bad "short partmaker volume: $rc"

# Dates agree with mtools under two time zones, both ways.
for tz in UTC America/New_York Asia/Kolkata; do
  rm -f tz.img && mkfs.fat -C -F 12 tz.img 1440 >/dev/null
  touch -d @1000000000 when.txt   # an even number of seconds
  TZ=$tz mcopy -m -i tz.img when.txt ::mtools.txt
  TZ=$tz fp tz.img <<<"copyto peek.txt when.txt"
  want=$(TZ=$tz date -d @1000000000 '+%Y-%m-%d  %k:%M')
  for f in mtools peek; do
    TZ=$tz mdir -i tz.img ::$f.txt | grep -qF "$want" || bad "$tz: mdir date of $f.txt"
  done
  rm -rf out && mkdir out
  TZ=$tz fp tz.img <<<"copyfrom mtools.txt out/m.txt"
  [ "$(stat -c %Y out/m.txt)" = 1000000000 ] || bad "$tz: copyfrom time $(stat -c %Y out/m.txt)"
  TZ=$tz fp tz.img <<<"dir -t" | grep -qF "$(TZ=$tz date -d @1000000000 '+%Y/%m/%d %H:%M:%S')" \
    || bad "$tz: dir -t"
done

# Hostile names and loops: nothing leaves the target directory, nothing hangs.
"$craft" hostile.img
mkdir -p jail/out
( cd jail/out && timeout 20 "$fatpeek" -s ../../hostile.img <<<"copyfrom" >/dev/null 2>../err.out ) \
  || bad "hostile copyfrom status"
[ "$(ls -A jail/out)" = "cycle.bin
good.txt" ] || bad "hostile copyfrom wrote: $(ls -A jail/out | tr '\n' ' ')"
[ "$(ls -A jail)" = "err.out
out" ] || bad "hostile copyfrom wrote outside: $(ls -A jail | tr '\n' ' ')"
cmp -s jail/out/good.txt <(printf 'ok\n') || bad "good.txt bytes"
for n in '..' 'a/b.txt'; do
  grep -qF "did not copy file: '$n'" jail/err.out || bad "no refusal of '$n'"
done
timeout 20 "$fatpeek" -s -c hostile.img <<<"tree" >tree.out 2>&1 || bad "tree status"
grep -q "Directory 'back' loops" tree.out || bad "tree loop: $(tail -5 tree.out)"
grep -q "End of 'root' directory (level 0)" tree.out || bad "tree did not end"
"$craft" --big-fat bigfat.img
fp bigfat.img </dev/null 2>err.out; rc=$?
[ $rc = 1 ] && grep -q 'larger than the image' err.out || bad "oversized FAT: $rc"
"$craft" --ebr-loop ebrloop.img
timeout 20 "$fatpeek" -d ebrloop.img >d.out || bad "EBR loop -d status"
[ "$(cat d.out)" = "1 " ] || bad "EBR loop -d: $(cat d.out)"

# Read-only: writes refused, reads work.
cp f12.img ro.img && mcopy -i ro.img hello.txt :: && cp ro.img ro.before
out=$(printf 'copyto x.txt hello.txt\ndelete hello.txt\nrename hello.txt y.txt\nclean\ndir\n' | fp -r ro.img 2>&1)
for w in "Cannot copyto a readonly disk" "Cannot delete from a readonly disk" \
         "Cannot rename on a readonly disk" "Cannot clean a readonly disk" hello.txt; do
  grep -qF "$w" <<<"$out" || bad "read-only: no '$w'"
done
cmp -s ro.img ro.before || bad "read-only image changed"

# A full root directory and a full disk change nothing.
mkfs.fat -C -F 12 -r 16 full.img 1440 >/dev/null
for i in $(seq 1 16); do mcopy -i full.img hello.txt ::f$i.txt; done
cp full.img full.before
fp full.img <<<"copyto extra.txt hello.txt" 2>err.out
grep -q 'Cannot copy: No more directory entries' err.out && cmp -s full.img full.before || bad "full root"
mkfs.fat -C -F 12 room.img 160 >/dev/null
head -c 200000 /dev/urandom >huge.bin
cp room.img room.before
fp room.img <<<"copyto huge.bin" 2>err.out
grep -q 'Not enough room on the disk.' err.out && grep -q '^Needed ' err.out && cmp -s room.img room.before \
  || bad "full disk: $(cat err.out)"

# clean keeps the system files and directories, and deletes the rest, labels included.
cp f12.img clean.img
mcopy -i clean.img hello.txt ::command.com && mcopy -i clean.img hello.txt ::other.txt
mmd -i clean.img ::keep && mlabel -i clean.img ::LBL
fp clean.img <<<"clean"
[ "$(mdir -b -i clean.img :: | tr a-z A-Z | sort | tr '\n' ' ')" = "::/COMMAND.COM ::/KEEP/ " ] \
  || bad "clean kept: $(mdir -b -i clean.img ::)"
fp clean.img <<<"dir -v" | grep -q . && bad "clean kept the label"
# The label stays in the boot sector; the FAT must still be sound.
fsck.fat -n clean.img 2>&1 | grep -iE 'reclaim|chain|free cluster|differ|lost' && bad "clean damaged the FAT"

# dir filters and names; an empty file; deleting a name that is not there.
cp f12.img list.img
mcopy -i list.img hello.txt ::a.txt && mmd -i list.img ::sub
: >empty.txt
fp list.img <<<"copyto empty.txt"
[ "$(fp list.img <<<"dir -D" | tr '\n' ' ')" = "a.txt empty.txt " ] || bad "dir -D"
[ "$(fp list.img <<<"dir -d")" = sub ] || bad "dir -d"
[ -z "$(fp list.img <<<"dir A.TXT")" ] || bad "dir with an upper-case name"
fp list.img <<<"tree" | grep -q ' empty.txt size=0 .* fat index=0h$' || bad "empty file entry"
cp list.img list.before
[ -z "$(fp list.img <<<"delete none.txt" 2>&1)" ] && cmp -s list.img list.before || bad "delete of nothing"

# tree stops descending at its depth limit.
mkfs.fat -C -F 12 deep.img 1440 >/dev/null
d=
for i in $(seq 1 34); do d=$d/d$i; mmd -i deep.img "::$d"; done
fp deep.img <<<"tree" >tree.out
grep -q "Level 32 directory: 'd32'" tree.out && ! grep -q "Level 33 directory" tree.out \
  && grep -q "Directory 'd33' loops or is too deep" tree.out || bad "tree depth limit"

# -x shows erased entries while walking the directory.
cp f12.img erased.img && mcopy -i erased.img hello.txt ::gone.txt && mdel -i erased.img ::gone.txt
fp -x erased.img <<<"dir" | grep -qx 'Erased file ?ONE    .TXTattr=20 size=6 fc=2' || bad "-x"

# saveboot: the reserved area, FATs holding only their first bytes, an empty root.
fp f12.img <<<"saveboot sys.img"
python3 - f12.img sys.img <<'PY' || bad "saveboot copy"
import sys
img, sys_area = (open(p, "rb").read() for p in sys.argv[1:])
fat = b"\xf0\xff\xff".ljust(9 * 512, b"\0")
want = img[:512] + fat + fat + bytes(224 * 32)
sys.exit(sys_area != want)
PY

# Usage and options.
"$fatpeek" >out.txt; [ $? = 1 ] && grep -q '^Syntax: ' out.txt || bad "usage"
"$fatpeek" -q f12.img >out.txt; [ $? = 1 ] && grep -q '^Bad switch' out.txt || bad "bad switch"
"$fatpeek" -s 2>err.out; [ $? = 1 ] && grep -q 'Invalid file name' err.out || bad "no image"
"$fatpeek" -s nothere.img </dev/null 2>err.out; [ $? = 2 ] && grep -q 'Failed to open nothere.img' err.out || bad "missing image"
printf 'bogus\nhelp\n' | fp -e f12.img >out.txt 2>err.out
grep -q "Unknown command 'bogus'" err.out && grep -q '^>help$' out.txt && grep -q 'Commands supported:' out.txt \
  || bad "unknown command, echo, help"

[ $fail -eq 0 ] && echo ok
exit $fail
