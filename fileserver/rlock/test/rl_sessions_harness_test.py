#!/usr/bin/env python3
"""DOS sharing and record locks between sessions: harness processes, each a
session of its own on one shared drive, speak real packets to their file
servers, which share the record-lock tables. A session's end, and a
session that died, release what it held."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test"))
from qpx_session import DriveSession, check, finish  # noqa: E402

harness, kcs = sys.argv[1], sys.argv[2]
OK, SHARE, LOCKED = "0(SUCCESS)", "32(SHARE_VIOLATION)", "33(LOCK_VIOLATION)"
DRIVE = 3
DOS_PID = 0x42
# DOS open mode byte: sharing in bits 4-6, access in bits 0-3.
COMPAT, DENY_ALL, DENY_WRITE, DENY_READ, DENY_NONE = 0, 1, 2, 3, 4
READ, WRITE, RDWR = 0, 1, 2


def mode(sharing, access):
    return sharing << 4 | access


class Dos(DriveSession):
    """A session on the shared drive, with the requests of a DOS program."""

    def __init__(self, work, share, name):
        super().__init__(harness, kcs, work, share, name, DRIVE, DOS_PID)

    def open(self, name, sharing, access):
        return self.on_drive("req=NEW_OPEN mode=%d text=\\\\%s\\0" % (mode(sharing, access), name))

    def close_fd(self, fd):
        return self.on_drive("req=NEW_CLOSE fdsc=%s" % fd)

    def lock(self, fd, offset, length, unlock=False):
        return self.on_drive("req=LOCK fdsc=%s mode=%d offset=%d f_size=%d"
                             % (fd, 1 if unlock else 0, offset, length))

    def read(self, fd, offset, count):
        return self.on_drive("req=READ_RAN fdsc=%s offset=%d b_cnt=%d" % (fd, offset, count))

    def write(self, fd, offset, count):
        return self.on_drive("req=WRITE_RAN fdsc=%s offset=%d b_cnt=%d" % (fd, offset, count))


def content(path):
    with open(path, "rb") as f:
        return f.read()


with tempfile.TemporaryDirectory(prefix="rl-sessions.") as work:
    share = os.path.join(work, "share")
    os.mkdir(share)
    data = os.path.join(share, "f.dat")
    with open(data, "wb") as f:
        f.write(b"0123456789" * 10)
    a, b = Dos(work, share, "a"), Dos(work, share, "b")

    # An open of one session, then one of another: the DOS sharing rules
    # between two sessions.
    sharing_cases = [
        ((DENY_NONE, READ), (DENY_NONE, WRITE), OK),
        ((DENY_NONE, READ), (DENY_WRITE, READ), OK),
        ((DENY_WRITE, READ), (DENY_NONE, WRITE), SHARE),
        ((DENY_WRITE, READ), (DENY_NONE, READ), OK),
        ((DENY_WRITE, READ), (DENY_WRITE, RDWR), SHARE),
        ((DENY_NONE, WRITE), (DENY_WRITE, READ), SHARE),
        ((DENY_READ, READ), (DENY_NONE, READ), SHARE),
        ((DENY_READ, READ), (DENY_NONE, WRITE), OK),
        ((DENY_ALL, RDWR), (DENY_NONE, READ), SHARE),
        ((COMPAT, READ), (COMPAT, READ), OK),
        ((COMPAT, WRITE), (COMPAT, READ), SHARE),
        ((COMPAT, READ), (DENY_NONE, READ), OK),
        ((COMPAT, READ), (DENY_NONE, WRITE), SHARE),
    ]
    for first, second, want in sharing_cases:
        what = "%s then %s" % (first, second)
        r1 = a.open("F.DAT", *first)
        check(r1.get("res") == OK, "%s: first open %s" % (what, r1))
        r2 = b.open("F.DAT", *second)
        check(r2.get("res") == want, "%s: second open %s" % (what, r2))
        if r2.get("res") == OK:
            b.close_fd(r2["fdsc"])
        check(a.close_fd(r1["fdsc"]).get("res") == OK, what + ": close")
        # Once the first is closed, the second open is let in.
        r3 = b.open("F.DAT", *second)
        check(r3.get("res") == OK, "%s: after the close %s" % (what, r3))
        b.close_fd(r3.get("fdsc", 0))

    # What another session's deny-write open forbids changes nothing.
    held = a.open("F.DAT", DENY_WRITE, READ)
    refusals = [
        ("truncating open", "req=EXT_OPEN_CREATE mode=%d b_cnt=2 text=\\\\F.DAT\\0"
         % mode(DENY_NONE, WRITE), SHARE),
        ("create over it", "req=QPX_CREATE text=\\\\F.DAT\\0", SHARE),
        ("delete", "req=QPX_DELETE text=\\\\F.DAT\\0", SHARE),
        ("rename", "req=RENAME text=\\\\F.DAT\\0\\\\G.DAT\\0", SHARE),
    ]
    for what, line, want in refusals:
        r = b.on_drive(line)
        check(r.get("res") == want, "%s beside a deny-write open: %s" % (what, r))
    check(content(data) == b"0123456789" * 10, "the refused requests changed the file")
    a.close_fd(held["fdsc"])

    # Record locks: session a locks bytes 10-19; session b may neither lock
    # nor read nor write them, and may everything else; a may.
    fa = a.open("F.DAT", DENY_NONE, RDWR)["fdsc"]
    fb = b.open("F.DAT", DENY_NONE, RDWR)["fdsc"]
    check(a.lock(fa, 10, 10).get("res") == OK, "a locks 10-19")
    lock_cases = [
        ("b locks 15", lambda: b.lock(fb, 15, 1), LOCKED),
        ("b locks 19-20", lambda: b.lock(fb, 19, 2), LOCKED),
        ("b locks 0-99", lambda: b.lock(fb, 0, 100), LOCKED),
        ("b reads 12-15", lambda: b.read(fb, 12, 4), LOCKED),
        ("b reads 9-10", lambda: b.read(fb, 9, 2), LOCKED),
        ("b writes 12-15", lambda: b.write(fb, 12, 4), LOCKED),
        ("b reads 0-9", lambda: b.read(fb, 0, 10), OK),
        ("b writes 30-33", lambda: b.write(fb, 30, 4), OK),
        ("a reads 12-15", lambda: a.read(fa, 12, 4), OK),
        ("a writes 12-15", lambda: a.write(fa, 12, 4), OK),
        ("b locks 20-24", lambda: b.lock(fb, 20, 5), OK),
        ("a locks 22", lambda: a.lock(fa, 22, 1), LOCKED),
        ("b unlocks a's range", lambda: b.lock(fb, 10, 10, unlock=True), LOCKED),
        ("a unlocks 10-19", lambda: a.lock(fa, 10, 10, unlock=True), OK),
        ("b locks 15 now", lambda: b.lock(fb, 15, 1), OK),
    ]
    for what, request, want in lock_cases:
        r = request()
        check(r.get("res") == want, "%s: %s" % (what, r))
    check(content(data) == b"0123456789" * 10, "a refused write changed the file")

    # The end of session b releases its opens and locks.
    b.close()
    check(a.lock(fa, 15, 1).get("res") == OK, "lock of what b held, after b ended")
    check(a.lock(fa, 20, 5).get("res") == OK, "second lock of what b held")
    a.close_fd(fa)

    # A session that dies holding a deny-write open and a lock: the next
    # session's start sweeps its entries from the tables.
    c = Dos(work, share, "c")
    fc = c.open("F.DAT", DENY_WRITE, RDWR)
    check(fc.get("res") == OK and c.lock(fc["fdsc"], 50, 10).get("res") == OK,
          "c opens deny-write and locks 50-59: %s" % fc)
    fa = a.open("F.DAT", DENY_NONE, READ)["fdsc"]
    check(a.lock(fa, 55, 1).get("res") == LOCKED, "a beside c's lock")
    check(a.open("F.DAT", DENY_NONE, WRITE).get("res") == SHARE, "a beside c's deny-write")
    c.kill()
    d = Dos(work, share, "d")
    check(a.lock(fa, 55, 1).get("res") == OK, "a's lock after c died and d started")
    r = a.open("F.DAT", DENY_NONE, WRITE)
    check(r.get("res") == OK, "a's write open after c died and d started: %s" % r)
    d.close()
    a.close()

finish()
