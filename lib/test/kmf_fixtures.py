#!/usr/bin/env python3
"""Writes catalogue files for the catalogue reader's tests, straight from the
binary layout (independently of the catalogue compiler).

    kmf_fixtures.py OUTDIR

Unlike the compiler, this writer puts texts before tables, keeps entries in the
given order and pads no entry, so the reader may assume none of that.
"""
import os
import struct
import sys

HEADER = 40


class Image:
    def __init__(self):
        self.data = bytearray(HEADER)

    def put(self, blob):
        offset = len(self.data)
        self.data += blob
        return offset


def entry(name, flags, size, offset, length=None, terminate=True):
    raw = name.encode() + (b"\0" if terminate else b"")
    if length is None:
        length = 8 + len(raw)
    body = struct.pack("<bBhi", length, flags, size, offset) + raw
    return body.ljust(length, b"\0") if length >= len(body) else body


def layout(image, tree):
    """tree: list of (name, text-or-subtree); answers (offset, size) of the table."""
    entries = []
    for name, value in tree:
        if isinstance(value, list):
            offset, size = layout(image, value)
            entries.append(entry(name, 1, size, offset))
        else:
            text = value.encode()
            entries.append(entry(name, 0, len(text), image.put(text)))
    table = b"".join(entries)
    return image.put(table), len(table)


def header(image, root, flags, size, offset, magic=b"KMF\0"):
    image.data[0:HEADER] = magic + root.encode().ljust(29, b"\0") + struct.pack(
        "<Bhi", flags, size, offset)


def catalogue(path, root, tree):
    image = Image()
    offset, size = layout(image, tree)
    header(image, root, 1, size, offset)
    write(path, image.data)


def raw_table(path, root, table):
    image = Image()
    offset = image.put(table)
    header(image, root, 1, len(table), offset)
    write(path, image.data)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(out):
    os.makedirs(out, exist_ok=True)
    j = lambda name: os.path.join(out, name)
    catalogue(j("main.kmf"), "KRT.QPX.UNIX", [
        ("TOP", "top text"),
        ("SOVAN", [("HELLO", "Hello from main"),
                   ("SWAP", "%2 before %1"),
                   ("ARGS", "%1|%2|%3")]),
        ("DEEP", [("INNER", [("LEAF", "deep leaf")])]),
    ])
    catalogue(j("older.kmf"), "KRT.QPX.UNIX.SOVAN",
              [("ONLY_OLD", "only in older"), ("HELLO", "older hello")])
    catalogue(j("newer.kmf"), "KRT.QPX.UNIX.SOVAN", [("HELLO", "newer hello")])
    catalogue(j("empty_domain.kmf"), "KRT.QPX.UNIX", [("EMPTY", []), ("TOP", "top text")])

    # Catalogues whose root is a message naming the file, to see which one opened.
    for tag in ("one", "two", "three", "four"):
        image = Image()
        text = tag.encode()
        offset = image.put(text)
        header(image, "IDENT", 0, len(text), offset)
        write(j("ident_%s.kmf" % tag), image.data)

    good = entry("GOOD", 0, 0, HEADER)
    write(j("badmagic.kmf"), b"KMF?" + bytes(36))
    write(j("short.kmf"), b"KMF\0" + bytes(26))
    raw_table(j("shortlen.kmf"), "R", entry("AB", 0, 0, 0, length=5) + good)
    raw_table(j("pastend.kmf"), "R", entry("AB", 0, 0, 0, length=60)[:11] + good)
    raw_table(j("negative.kmf"), "R", entry("AB", 0, 0, 0, length=-16) + good)
    raw_table(j("unterminated.kmf"), "R", entry("ABCD", 0, 0, 0, terminate=False) + good)
    raw_table(j("zero_ends.kmf"), "R", bytes(12) + good)
    raw_table(j("text_past_end.kmf"), "R", entry("GOOD", 0, 100, 4000))


if __name__ == "__main__":
    main(sys.argv[1])
