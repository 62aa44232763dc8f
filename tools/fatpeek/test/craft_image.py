#!/usr/bin/env python3
"""Writes damaged FAT images for fatpeek's tests.

craft_image.py IMAGE             FAT12 volume with hostile names and loops
craft_image.py --big-fat IMAGE   boot record whose FAT is larger than the file
craft_image.py --ebr-loop IMAGE  partition table whose extended link points at itself
"""
import struct
import sys

SECTOR = 512


def boot_sector(total, per_fat, root_entries=224, per_cluster=1, huge=0):
    b = bytearray(SECTOR)
    b[0:3] = b"\xeb\x3c\x90"
    b[3:11] = b"CRAFTED "
    struct.pack_into("<HBHBHHBHHHII", b, 11, SECTOR, per_cluster, 1, 2, root_entries,
                     total, 0xF0, per_fat, 18, 2, 0, huge)
    b[510:512] = b"\x55\xaa"
    return b


def entry(name, attr, start, size):
    assert len(name) == 11
    return name + struct.pack("<B10xHHHI", attr, 0x6000, 0x3A21, start, size)


def set_fat12(fat, n, value):
    at = n + n // 2
    word = fat[at] | fat[at + 1] << 8
    word = (word & 0x000F) | value << 4 if n & 1 else (word & 0xF000) | value
    fat[at], fat[at + 1] = word & 0xFF, word >> 8


def hostile(path):
    total, per_fat = 2880, 9
    img = bytearray(total * SECTOR)
    img[0:SECTOR] = boot_sector(total, per_fat)
    fat = bytearray(per_fat * SECTOR)
    fat[0:3] = b"\xf0\xff\xff"
    root = 1 + 2 * per_fat
    data = root + 14

    def cluster(n):
        return (data + n - 2) * SECTOR

    files = [
        (b"..         ", 0x20, 2, b"EVIL\n"),
        (b"A/B     TXT", 0x20, 3, b"bad\n"),
        (b"C\x01D     TXT", 0x20, 4, b"bad\n"),
        (b"GOOD    TXT", 0x20, 7, b"ok\n"),
    ]
    entries = b""
    for name, attr, start, body in files:
        entries += entry(name, attr, start, len(body))
        img[cluster(start):cluster(start) + len(body)] = body
        set_fat12(fat, start, 0xFFF)
    # A directory holding an entry that points back at the directory itself.
    entries += entry(b"LOOP       ", 0x10, 5, 0)
    sub = entry(b".          ", 0x10, 5, 0) + entry(b"..         ", 0x10, 0, 0)
    sub += entry(b"BACK       ", 0x10, 5, 0)
    img[cluster(5):cluster(5) + len(sub)] = sub
    set_fat12(fat, 5, 0xFFF)
    # A file whose cluster chain links to itself.
    entries += entry(b"CYCLE   BIN", 0x20, 6, 100000)
    set_fat12(fat, 6, 6)
    img[root * SECTOR:root * SECTOR + len(entries)] = entries
    for copy in range(2):
        at = (1 + copy * per_fat) * SECTOR
        img[at:at + len(fat)] = fat
    return img


def big_fat():
    img = bytearray(200 * SECTOR)
    # The total in the 32-bit field, which the boot record check does not weigh.
    img[0:SECTOR] = boot_sector(0, 0xFFFF, huge=200)
    return img


def ebr_loop():
    img = bytearray(4096 * SECTOR)
    mbr = bytearray(SECTOR)
    # One FAT12 volume at sector 64, one extended partition at sector 1024.
    struct.pack_into("<B3xB3xII", mbr, 446, 0, 1, 64, 512)
    struct.pack_into("<B3xB3xII", mbr, 462, 0, 5, 1024, 2048)
    mbr[510:512] = b"\x55\xaa"
    img[0:SECTOR] = mbr
    img[64 * SECTOR:65 * SECTOR] = boot_sector(512, 2)
    # The extended boot record links to offset 0 of the extended partition: itself.
    ebr = bytearray(SECTOR)
    struct.pack_into("<B3xB3xII", ebr, 462, 0, 5, 0, 2048)
    ebr[510:512] = b"\x55\xaa"
    img[1024 * SECTOR:1025 * SECTOR] = ebr
    return img


def main():
    args = sys.argv[1:]
    kind = args.pop(0) if args[0].startswith("--") else "--hostile"
    makers = {"--hostile": lambda: hostile(args[0]), "--big-fat": big_fat, "--ebr-loop": ebr_loop}
    with open(args[0], "wb") as f:
        f.write(makers[kind]())


if __name__ == "__main__":
    main()
