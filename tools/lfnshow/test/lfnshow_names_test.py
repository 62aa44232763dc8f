#!/usr/bin/env python3
"""lfnshow against the file server itself: for a table of host names, the DOS
names that lfnshow prints are the names that FIND_FIRST and NEXT_FIND through
the file server's request harness list for the same files (an 8.3 client with
case mapping), whichever of the two runs first. On a drive of standard mapping
no ".mappedfiles/" directory appears; on a drive of linked mapping, whose
directories hold ".mappedfiles/" as the server's MKDIR leaves them, both show
the NAME~N.EXT links there, and each printed name is a link to its host name.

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
STANDARD_OPTIONS = 0x38  # standard mapping, case mapping
LINKED_OPTIONS = 0x28    # linked mapping, case mapping
ATTR_ALL = 0x16          # hidden, system and directories
ATTR_DIRECTORY = 0x10
MAPPED_DIR = b".mappedfiles"

# Host names of each case as bytes; a "/" makes the directories on the way.
CASES = {
    "long": [b"a very long name.txt", b"another very long name.text"],
    "illegal": [b"with+plus;semi[1].txt", b"two.dots.in.name", b"lower.txt", b".hidden name"],
    "codeset": [b"caf\xe9.txt", b"caf\xc3\xa9 cr\xc3\xa8me.txt", b"\xc3\xbcber.txt"],
    "collide": [b"longfilename one.txt", b"longfilename two.txt", b"longfilename three.txt"],
    "nested": [b"sub directory/another long file.c", b"sub directory/deeper still/x.y.z"],
}
# Linked mapping: (host names, links made before either runs, the mapping
# directory of the root is a link to elsewhere). A link elsewhere is refused by
# the server, which falls back to the standard names; nothing is written there.
LINKED_CASES = {
    "linked long": (CASES["long"] + CASES["illegal"], {}, False),
    "linked collide": (CASES["collide"], {}, False),
    "linked nested": (CASES["nested"] + [b"sub directory/deeper still/long name in depth.txt"], {}, False),
    "linked earlier link": (CASES["collide"], {b"LONGFI~7.TXT": b"longfilename two.txt"}, False),
    "linked mapping dir elsewhere": (CASES["long"], {}, True),
}


def env():
    e = dict(os.environ, KCSPATH=kcs, STATICVEXAL=static)
    e.pop("LFNSHOW_LOG", None)
    return e


def make_tree(root, names, mapping_dirs=False):
    """The files of names below root; with mapping_dirs an empty ".mappedfiles/"
    in every directory."""
    for n in names:
        path = os.path.join(root, n)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "wb").close()
    if mapping_dirs:
        for dirpath, dirnames, _ in os.walk(root):
            dirnames[:] = [d for d in dirnames if d != MAPPED_DIR]
            os.makedirs(os.path.join(dirpath, MAPPED_DIR), exist_ok=True)


def host_entries(root):
    """(directory, name) of every file and directory below root, the mapping
    directories left out as the server leaves them out."""
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if d != MAPPED_DIR]
        for n in dirnames + filenames:
            yield dirpath, n


def lfnshow_names(root):
    """The name lfnshow prints for every file and directory below root, run
    there with the relative name and PWD."""
    out = {}
    for dirpath, n in host_entries(root):
        rel = os.path.relpath(os.path.join(dirpath, n), root)
        r = subprocess.run([lfnshow, rel], cwd=root, env=dict(env(), PWD=os.fsdecode(root)),
                           capture_output=True)
        check(r.returncode == 0 and not r.stderr, "lfnshow %r: %d %r" % (rel, r.returncode, r.stderr))
        out[r.stdout] = (dirpath, n)
    return out


def harness_names(root, work, options):
    """Every DOS path below the drive's root as FIND_FIRST and NEXT_FIND list
    it, directories entered."""
    s = Session(harness, kcs, work, env(), name="names", log_mask="0")
    s.directive("!drive %d %s %#x" % (DRIVE, os.fsdecode(root), options))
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


def mapping_dirs(root):
    return [d for d, dirs, _ in os.walk(root) if MAPPED_DIR in dirs]


def compare(case, order, root, work, options):
    """lfnshow and the harness in the given order on root; lfnshow's names."""
    if order == "lfnshow first":
        ours = lfnshow_names(root)
        theirs = harness_names(root, work, options)
    else:
        theirs = harness_names(root, work, options)
        ours = lfnshow_names(root)
    count = sum(1 for _ in host_entries(root))
    check(len(ours) == count, "%s (%s): %d distinct names for %d files" % (case, order, len(ours), count))
    check(set(ours) == theirs, "%s (%s): lfnshow %r, harness %r" % (case, order, sorted(ours), sorted(theirs)))
    return ours


with tempfile.TemporaryDirectory(prefix="lfnshow-names.") as work:
    static = os.path.join(work, "static")  # the installed files' locale table
    os.mkdir(static)
    shutil.copy(locale_table, static)
    for order in ("lfnshow first", "harness first"):
        top = os.path.join(os.fsencode(work), order.split()[0].encode())
        for case, names in CASES.items():
            root = os.path.join(top, case.encode())
            make_tree(root, names)
            compare(case, order, root, work, STANDARD_OPTIONS)
            check(not mapping_dirs(root), "%s (%s): mapping directories %r" % (case, order, mapping_dirs(root)))
        for case, (names, links, elsewhere) in LINKED_CASES.items():
            root = os.path.join(top, case.replace(" ", "_").encode())
            make_tree(root, names, mapping_dirs=not elsewhere)
            outside = os.path.join(top, case.replace(" ", "_").encode() + b".outside")
            if elsewhere:
                os.mkdir(outside)
                os.symlink(outside, os.path.join(root, MAPPED_DIR))
            for link, target in links.items():
                os.symlink(target, os.path.join(root, MAPPED_DIR, link))
            ours = compare(case, order, root, work, LINKED_OPTIONS)
            if elsewhere:
                check(not os.listdir(outside), "%s (%s): written elsewhere %r" % (case, order, os.listdir(outside)))
                continue
            for link, target in links.items():
                check(link in ours, "%s (%s): the earlier link %r not shown" % (case, order, link))
            # Every mapped name is the link of its host name in its directory.
            for dos, (dirpath, n) in ours.items():
                short = dos.rsplit(b"\\", 1)[-1]
                link = os.path.join(dirpath, MAPPED_DIR, short)
                mapped = os.path.islink(link) and os.readlink(link) == n
                check(mapped or short == n.upper(), "%s (%s): %r has no link to %r" % (case, order, dos, n))
finish()
