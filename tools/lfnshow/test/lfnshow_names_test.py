#!/usr/bin/env python3
"""lfnshow against the file server itself: for a table of host names, the DOS
names that lfnshow prints are the names that FIND_FIRST and NEXT_FIND through
the file server's request harness list for the same files (an 8.3 client on a
drive of standard mapping with case mapping), whichever of the two runs first.

    lfnshow_names_test.py LFNSHOW QPX_HARNESS KCS_DIR QPX_SESSION_DIR LOCALE_TABLE
"""
import os
import shutil
import subprocess
import sys
import tempfile

lfnshow, harness, kcs, session_dir, locale_table = sys.argv[1:6]
sys.path.insert(0, session_dir)
from qpx_session import Session, check, esc, finish  # noqa: E402

DRIVE = 3
DRIVE_OPTIONS = 0x38  # standard mapping, case mapping
ATTR_ALL = 0x16       # hidden, system and directories
ATTR_DIRECTORY = 0x10

# Host names of each case as bytes; a "/" makes the directories on the way.
CASES = {
    "long": [b"a very long name.txt", b"another very long name.text"],
    "illegal": [b"with+plus;semi[1].txt", b"two.dots.in.name", b"lower.txt", b".hidden name"],
    "codeset": [b"caf\xe9.txt", b"caf\xc3\xa9 cr\xc3\xa8me.txt", b"\xc3\xbcber.txt"],
    "collide": [b"longfilename one.txt", b"longfilename two.txt", b"longfilename three.txt"],
    "nested": [b"sub directory/another long file.c", b"sub directory/deeper still/x.y.z"],
}


def env():
    e = dict(os.environ, KCSPATH=kcs, STATICVEXAL=static)
    e.pop("LFNSHOW_LOG", None)
    return e


def make_tree(root, names):
    for n in names:
        path = os.path.join(root, n)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "wb").close()


def lfnshow_names(root):
    """The name lfnshow prints for every file and directory below root, run
    there with the relative name and PWD."""
    out = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            rel = os.path.relpath(os.path.join(dirpath, n), root)
            r = subprocess.run([lfnshow, rel], cwd=root, env=dict(env(), PWD=os.fsdecode(root)),
                               capture_output=True)
            check(r.returncode == 0 and not r.stderr, "lfnshow %r: %d %r" % (rel, r.returncode, r.stderr))
            out.add(r.stdout)
    return out


def harness_names(root, work):
    """Every DOS path below the drive's root as FIND_FIRST and NEXT_FIND list
    it, directories entered."""
    s = Session(harness, kcs, work, env(), name="names", log_mask="0")
    s.directive("!drive %d %s %#x" % (DRIVE, os.fsdecode(root), DRIVE_OPTIONS))
    s.directive("!use %d" % DRIVE)
    out = set()

    def walk(prefix):
        pattern = (b"\\" + prefix + b"\\*.*" if prefix else b"\\*.*").decode("latin-1")
        seq = 1
        reply = s.call("req=FIND_FIRST seq=%d drv=%d pid=7 attr=%#x text=%s" %
                       (seq, DRIVE, ATTR_ALL, esc(pattern + "\0")))
        dirs = []
        while reply.get("res", "").startswith("0("):
            name = bytes.fromhex(reply["text"]).rstrip(b"\0")
            if name not in (b".", b".."):
                path = prefix + b"\\" + name if prefix else name
                out.add(path)
                if int(reply["attr"]) & ATTR_DIRECTORY:
                    dirs.append(path)
            seq += 1
            reply = s.call("req=NEXT_FIND seq=%d drv=%d pid=7 attr=%#x fdsc=%s offset=%s" %
                           (seq, DRIVE, ATTR_ALL, reply["fdsc"], reply["offset"]))
        check(reply.get("res", "").startswith("18("), "%r: search ended with %r" % (prefix, reply))
        for d in dirs:
            walk(d)

    walk(b"")
    s.close()
    return out


with tempfile.TemporaryDirectory(prefix="lfnshow-names.") as work:
    static = os.path.join(work, "static")  # the installed files' locale table
    os.mkdir(static)
    shutil.copy(locale_table, static)
    for order in ("lfnshow first", "harness first"):
        for case, names in CASES.items():
            root = os.path.join(os.fsencode(work), order.split()[0].encode(), case.encode())
            make_tree(root, names)
            if order == "lfnshow first":
                ours = lfnshow_names(root)
                theirs = harness_names(root, work)
            else:
                theirs = harness_names(root, work)
                ours = lfnshow_names(root)
            count = sum(len(files) + len(dirs) for _, dirs, files in os.walk(root))
            check(len(ours) == count, "%s (%s): %d distinct names for %d files" % (case, order, len(ours), count))
            check(ours == theirs, "%s (%s): lfnshow %r, harness %r" % (case, order, sorted(ours), sorted(theirs)))
finish()
