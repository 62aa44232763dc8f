#!/bin/bash
# A session of the installed dos +b whose guest acts as the DOS partition
# driver: C: is a FAT volume behind a virtual disk header, D: and F: partition
# 2 of an image with an extended chain. The guest reads the boot sectors of C:
# and D: (compared here with the files' bytes), writes the first sector of a
# file that mtools located on C:, and is refused the write on F:, a second
# letter on D:'s image. After the session fsck.fat finds no damage on either
# volume and mtype shows the written bytes. Run as root in the isolation
# fixture with the system installed.
#   disk_session_test.sh DISK_IMAGE BIOS_ROM
set -u
image=$1 rom=$2
. "$(dirname "$0")/session_fixture.sh"
session_scratch disksession 10009000
show() { echo "--- dos"; cat "$t/out"; grep -a "dosfs" "$t/dos.log" | tail -20; }
fail() { echo "FAIL: $*"; show; exit 1; }
# Bytes of a file: COUNT bytes from OFFSET.
bytes() { dd if="$1" bs=1 skip="$2" count="$3" status=none | od -An -tx1 -v; }

# C: a 1.44 MB FAT volume behind a 0xDE10 header (2 heads, 18 sectors, 80
# cylinders, data at 512), with a file of three sectors.
vol=$t/c.vol vd=$t/c.vd chain=$t/chain.img
mkfs.fat -n VOLC -C "$vol" 1440 >/dev/null || fail "no volume"
head -c 1500 /dev/zero | tr '\0' 'x' > "$t/file.txt"
mcopy -i "$vol" "$t/file.txt" ::FILE.TXT || fail "no file on the volume"
printf '\x10\xde\x02\x00\x12\x00\x50\x00\x00\x02\x00\x00' > "$vd"
truncate -s 512 "$vd"
cat "$vol" >> "$vd"
# The file's first sector: the data area's start plus its first cluster.
cluster=$(mshowfat -i "$vol" ::FILE.TXT | sed -n 's/.*<\([0-9]*\)[-> ].*/\1/p')
[ -n "$cluster" ] || fail "no cluster for the file: $(mshowfat -i "$vol" ::FILE.TXT)"
sector=$(python3 - "$vol" "$cluster" <<'EOF'
import struct, sys
b = open(sys.argv[1], "rb").read(512)
bps, spc, reserved, fats, roots = struct.unpack_from("<HBHBH", b, 11)
fatsz = struct.unpack_from("<H", b, 22)[0]
print(reserved + fats * fatsz + (roots * 32 + bps - 1) // bps + (int(sys.argv[2]) - 2) * spc)
EOF
)
# D: and F: partition 2 of an image with a primary and two logical partitions.
truncate -s 16M "$chain"
printf 'label: dos\nstart=2048, size=8192, type=6\nstart=10240, type=5\nsize=8192, type=1\nsize=8192, type=1\n' |
  sfdisk -q "$chain" || fail "no partition table"
start5=$(sfdisk -d "$chain" | sed -n "s|^$chain""5 : start= *\([0-9]*\),.*|\1|p")
[ -n "$start5" ] || fail "no logical partition"
for p in 1 5 6; do
  s=$(sfdisk -d "$chain" | sed -n "s|^$chain$p : start= *\([0-9]*\), size= *\([0-9]*\),.*|\1 \2|p")
  mkfs.fat -F 12 -n PART$p --offset="${s% *}" "$chain" $((${s#* } / 2)) >/dev/null 2>&1 || fail "no volume on $p"
done

install_dos_side "$rom"
start_host_kernel
# The sector to write goes to the image's dword at 0x5F0.
cp "$image" "$t/disk.img"
printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((sector & 255)) $((sector >> 8 & 255)) 0 0)" |
  dd of="$t/disk.img" bs=1 seek=$((0x5F0)) conv=notrunc status=none
start_b_session "$t/disk.img" "+aC:=$vd" "+aD:=$chain,2" "+aF:=$chain,2"

m=$(wait_guest_mark)
[ "${m:0:5}" = " 50c0" ] || fail "the guest's requests stopped at step and status:$m"
[ "$m" = " 50c0 0003" ] || fail "the write on F: answered ${m:6}, not write protected (3)"
img=$(ls "$t"/img/dosmemimg.* | head -1)
[ "$(bytes "$img" $((0x4000)) 512)" = "$(bytes "$vd" 512 512)" ] || fail "C:'s boot sector differs"
[ "$(bytes "$img" $((0x4200)) 512)" = "$(bytes "$chain" $((start5 * 512)) 512)" ] || fail "D:'s boot sector differs"
kill -TERM "$dospid"
wait "$dospid"
dospid=

dd if="$vd" of="$t/after.vol" bs=512 skip=1 status=none
fsck.fat -n "$t/after.vol" > "$t/fsck" 2>&1 || { cat "$t/fsck"; fail "C: is damaged"; }
for p in 1 5 6; do
  s=$(sfdisk -d "$chain" | sed -n "s|^$chain$p : start= *\([0-9]*\), size= *\([0-9]*\),.*|\1 \2|p")
  dd if="$chain" of="$t/part$p" bs=512 skip="${s% *}" count="${s#* }" status=none
  fsck.fat -n "$t/part$p" > "$t/fsck" 2>&1 || { cat "$t/fsck"; fail "partition $p is damaged"; }
done
text=$(mtype -i "$vd@@512" ::FILE.TXT)
want="written by the guest through SWT_PART"
[ "${text:0:${#want}}" = "$want" ] || fail "FILE.TXT begins with '${text:0:40}'"
[ "${text:512:988}" = "$(head -c 988 /dev/zero | tr '\0' 'x')" ] || fail "FILE.TXT's other sectors changed"
echo PASS
