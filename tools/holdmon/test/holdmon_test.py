#!/usr/bin/env python3
"""holdmon in a private IPC namespace: its settings, the default configuration,
creating, attaching and removing the tables (checked with ipcs), and the dumps
of tables that two file-server sessions filled, compared with the segment as an
independent reader (sysv_ipc) sees it. A holder of the lock set, and a header
that claims more than the segment holds.

    holdmon_test.py HOLDMON QPX_HARNESS KCS_DIR CATALOGUE_DIR
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

import sysv_ipc

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "fileserver", "test"))
from qpx_session import DriveSession, check, finish  # noqa: E402

holdmon, harness, kcs, catalogues = sys.argv[1:5]
ENV = dict(os.environ, NLSPATH=catalogues + "/%N/En.kmf")
SHM_KEY, LS_KEY = 0x73727372, 0x6c737372
OK = "0(SUCCESS)"
DRIVE, DOS_PID = 3, 0x42

USAGE = "usage: %s [-cdhmnrAFHLOV] [name=data] ...\n" % holdmon
DETAIL = ("  -c  Create the shared memory segment.\n"
          "  -d  Show the default configuration (only).\n"
          "  -h  Display this information (only).\n"
          "  -m  Display miscellaneous existing segment information.\n"
          "  -n  Don't aquire the semaphore lock to dump information.\n"
          "  -r  Remove the shared memory segment.\n"
          "  -A  Display all (even unused) entries.\n"
          "  -F  Display the file header table.\n"
          "  -H  Display the hashed file header table.\n"
          "  -L  Display the record lock table.\n"
          "  -O  Display the open file table.\n"
          "  -V  Print the version/copyright (only).\n"
          "  name=data - Zero or more configuration settings.\n")
DEFAULTS = ("\nDefault configuration information:\n\n"
            "\tsegment attach address\t\t(program selected)\n\n"
            "\tshared memory key\t\t0x73727372\n\tlockset key\t\t\t0x6c737372\n\n"
            "\topen file table entries\t\t384\n\tfile header table entries\t256\n"
            "\thashed file table entries\t61\n\trecord lock table entries\t512\n\n"
            "\tindividual record locks\t\t0\n\n\talignment restriction factor\t1\n\n"
            "These data may be changed with these configurable parameter names:\n\n"
            "\tbase - segment attach address (0 = program selected)\n"
            "\tkeys - set the shared memory and lockset keys' LSW\n"
            "\topentable - max number of open file table entries\n"
            "\tfiletable - max number of file header table entries\n"
            "\thashtable - max number of hashed file table entries\n"
            "\tlocktable - max number of record lock table entries\n"
            "\treclocks - max number of individual record locks\n")
OLD_STYLE = ("WARNING: Old-style shared memory is no longer supported.  It will be\n"
             "removed in a near-future release.\n")
NO_EXCLUSIVE = "Warning: Unable to gain exclusive access to RLOCK memory.\n"
HEADER = struct.Struct("<9h")
OPEN = struct.Struct("<hhiiiBB2x")
FHDR = struct.Struct("<hhh2xII")
LOCK = struct.Struct("<hhIIii")


def run(*args):
    p = subprocess.run([holdmon, *args], capture_output=True, text=True, env=ENV)
    return p.returncode, p.stdout, p.stderr


def expect(args, status, out, what):
    rc, got, err = run(*args)
    check(rc == status and got == out and err == "",
          "%s: holdmon %s: status %d, output %r, errors %r" % (what, " ".join(args), rc, got, err))


def c_hex(value):
    """C's "%#6x": no prefix for zero."""
    return ("%#x" % value if value else "0").rjust(6)


def ipcs(kind):
    return subprocess.run(["ipcs", kind], capture_output=True, text=True).stdout


def segment_id(key):
    for line in ipcs("-m").splitlines():
        f = line.split()
        if f and f[0] == "0x%08x" % key:
            return int(f[1])
    return None


# The command line, the settings and the default configuration.
expect([], 0, USAGE + DETAIL, "no arguments")
expect(["-h", "-c"], 0, USAGE + DETAIL, "-h")
expect(["-x"], 1, USAGE + DETAIL, "an unknown option")
expect(["-V", "-c"], 0, "RLOCK Shared Memory Control, Version 1.3\n", "-V")
expect(["-d"], 0, DEFAULTS, "-d")
expect(["-d", "keys=0x10", "opentable=5", "base=12x"], 0, DEFAULTS, "-d before settings")
expect(["-o", "keys=1"], 1, OLD_STYLE + USAGE + "Config is valid only with new style shared memory.\n",
       "-o with a setting")
for setting, text in [
        ("keys=70000", "The data for 'keys' must be less than 65535.\n"),
        ("reclocks=65536", "The data for 'reclocks' must be less than 65535.\n"),
        ("opentable=40000", "The data for 'opentable' must be less than 32767.\n"),
        ("locktable=32768", "The data for 'locktable' must be less than 32767.\n"),
        ("base=0x100000000", "The data for 'base' must be less than 4294967295.\n"),
        ("base=12x", "The data for 'base' is invalid.\n"),
        ("keys=08", "The data for 'keys' is invalid.\n"),
        ("keys=-1", "The data for 'keys' is invalid.\n"),
        ("keys= 1", "The data for 'keys' is invalid.\n"),
        ("abcdefghij=1", "The name in 'abcdefghij=1' is too long.\n"),
        ("keys", "Illegal configuration string: 'keys'\n"),
        ("=5", "No name supplied for '=5'.\n"),
        ("keys=", "No data supplied for 'keys'.\n"),
        ("size=1", "Unknown name: 'size'\n"),
        ("Keys=1", "Unknown name: 'Keys'\n")]:
    expect(["-m", setting], 1, text + "\n", setting)
check(segment_id(SHM_KEY) is None, "a refused setting left a segment")

# Keys: the low words of both keys; C notation.
for data, low in [("0x10", 0x10), ("010", 8), ("65535", 0xffff)]:
    rc, out, _ = run("-c", "keys=" + data)
    check(rc == 0 and out == "", "keys=%s: create: %d %r" % (data, rc, out))
    check(segment_id(0x73720000 + low) is not None, "keys=%s: no segment %#x" % (data, 0x73720000 + low))
    check("0x%08x" % (0x6c730000 + low) in ipcs("-s"), "keys=%s: no lock set" % data)
    rc, out, _ = run("-r", "keys=" + data)
    check(rc == 0 and out == "", "keys=%s: remove: %d %r" % (data, rc, out))
    check(segment_id(0x73720000 + low) is None and "0x%08x" % (0x6c730000 + low) not in ipcs("-s"),
          "keys=%s: left behind after -r" % data)

expect(["-m"], 1, "Unable to attach common shared memory, can't get IPC identifier.\n",
       "attaching to nothing")
check(segment_id(SHM_KEY) is None, "attaching made a segment")
expect(["-r"], 1, "Unable to remove common shared memory, can't create/access lock set.\n",
       "removing nothing")

# The three-segment form.
rc, out, _ = run("-o", "-c", "-m", "-F")
check(rc == 0 and out.startswith(OLD_STYLE + "\nMiscellaneous existing memory information:\n\n"
                                 "WARNING: Using old style memory -- now obsolete\n\n"
                                 "\topen file table entries\t\t319 @ 16 bytes\n")
      and "\topen segment base\t\t0x80400000\n" in out
      and out.endswith("\nFile header table entries:\n       entry   open-list   lock-list"
                       "   hash-link   unique-ID\n"), "-o -c -m -F: %d %r" % (rc, out))
rc, out, _ = run("-o", "-HA")
check(rc == 0 and len(out.splitlines()) == 2 + 3 + 61, "-o -HA: %d %r" % (rc, out))
rc, out, _ = run("-o", "-r")
check(rc == 0 and out == OLD_STYLE and "0x%08x" % LS_KEY not in ipcs("-s"), "-o -r: %r" % out)

# Creation: the size -m reports is the segment's.
rc, out, _ = run("-c", "-m", "-F")
sid = segment_id(SHM_KEY)
size = 18 + 384 * 20 + 256 * 16 + 61 * 2 + 512 * 20
info = subprocess.run(["ipcs", "-m", "-i", str(sid)], capture_output=True, text=True).stdout \
    if sid is not None else ""
check("bytes=%d" % size in info, "ipcs -m -i: %r" % info)
base = re.search(r"\tattachment base\t\t\t(0x[0-9a-f]{8}) \(program selected\)\n", out)
check(rc == 0 and base is not None, "-c -m: %d %r" % (rc, out))
if base:
    b = int(base.group(1), 16)
    want = ("\nMiscellaneous existing memory information:\n\n"
            "\topen file table entries\t\t384 @ 20 bytes\n\tfile header table entries\t256 @ 16 bytes\n"
            "\thashed file table entries\t61 @ 2 bytes\n\trecord lock table entries\t512 @ 20 bytes\n"
            "\ttotal segment size\t\t%d bytes\n\n\tindividual record locks\t\t0\n\n"
            "\tattachment base\t\t\t%#.8x (program selected)\n"
            "\topen file table\t\t\t%#.8x\n\tfile header table\t\t%#.8x\n"
            "\thashed file table\t\t%#.8x\n\trecord lock table\t\t%#.8x\n\n"
            "\topen table free list index\t0\n\tfile table free list index\t0\n"
            "\tlock table free list index\t0\n\n\talignment restriction factor\t1\n"
            "\nFile header table entries:\n"
            " entry  open-index  lock-index  hash-index   unique-ID\n"
            % (size, b, b + 18, b + 18 + 7680, b + 18 + 7680 + 4096, b + 18 + 7680 + 4096 + 122))
    check(out == want, "-c -m -F: %r" % out)
expect(["-c"], 1, "Unable to initialize common shared memory, segment already exists.\n",
       "creating twice")
expect(["-F"], 0, "\nFile header table entries:\n"
       " entry  open-index  lock-index  hash-index   unique-ID\n", "-F with nothing open")
rc, out, _ = run("-FA")
check(rc == 0 and len(out.splitlines()) == 3 + 256, "-FA lists every entry: %d lines" % len(out.splitlines()))


def tables():
    """The tables as an independent reader sees the segment."""
    raw = sysv_ipc.SharedMemory(SHM_KEY).read()
    h = HEADER.unpack_from(raw, 0)
    n_open, n_fhdr, n_hash, n_lock = h[2:6]
    at = HEADER.size
    opens = [OPEN.unpack_from(raw, at + i * 20) for i in range(n_open)]
    at += n_open * 20
    fhdrs = [FHDR.unpack_from(raw, at + i * 16) for i in range(n_fhdr)]
    at += n_fhdr * 16
    hashes = [struct.unpack_from("<h", raw, at + i * 2)[0] for i in range(n_hash)]
    at += n_hash * 2
    locks = [LOCK.unpack_from(raw, at + i * 20) for i in range(n_lock)]
    return opens, fhdrs, hashes, locks


def rows(option):
    rc, out, _ = run(option)
    lines = out.splitlines()
    check(rc == 0 and len(lines) >= 3 and lines[0] == "", "%s: %d %r" % (option, rc, out))
    return lines[3:]


class Dos(DriveSession):
    def __init__(self, work, share, name):
        super().__init__(harness, kcs, work, share, name, DRIVE, DOS_PID)

    def open(self, name, mode):
        r = self.on_drive("req=NEW_OPEN mode=%d text=\\\\%s\\0" % (mode, name))
        check(r.get("res") == OK, "open %s: %r" % (name, r))
        return r.get("fdsc")

    def lock(self, fd, offset, length):
        r = self.on_drive("req=LOCK fdsc=%s mode=0 offset=%d f_size=%d" % (fd, offset, length))
        check(r.get("res") == OK, "lock: %r" % r)


# Files and locks of two sessions; the dumps list exactly those entries.
with tempfile.TemporaryDirectory(prefix="holdmon.") as work:
    share = os.path.join(work, "share")
    os.mkdir(share)
    for name in ("one.dat", "two.dat"):
        with open(os.path.join(share, name), "wb") as f:
            f.write(b"x" * 200)
    a, b = Dos(work, share, "a"), Dos(work, share, "b")
    fa = a.open("ONE.DAT", 0x40)       # deny none, read
    fb1 = b.open("ONE.DAT", 0x42)      # deny none, read/write
    fb2 = b.open("TWO.DAT", 0x22)      # deny write, read/write
    a.lock(fa, 10, 5)
    b.lock(fb2, 0, 100)
    b.lock(fb2, 150, 10)
    opens, fhdrs, hashes, locks = tables()
    sessions = {a.p.pid, b.p.pid}

    want = ["%6d%12d%12d%12d%12d%12d%s%s" % (i, *e[:5], c_hex(e[5]), c_hex(e[6]))
            for i, e in enumerate(opens) if e[1] != -1]
    check(rows("-O") == want and len(want) == 3, "-O: %r, wanted %r" % (rows("-O"), want))
    check({int(r.split()[3]) for r in want} == sessions, "-O: sessions %r" % want)
    want = ["%6d%12d%12d%12d%12d,%d" % (i, e[0], e[1], e[2], e[3], e[4])
            for i, e in enumerate(fhdrs) if e[3] != 0]
    inodes = {os.stat(os.path.join(share, n)).st_ino for n in ("one.dat", "two.dat")}
    check(rows("-F") == want and {int(r.split(",")[1]) for r in want} == inodes,
          "-F: %r, wanted %r" % (rows("-F"), want))
    want = ["%6d%12d" % (i, e) for i, e in enumerate(hashes) if e != -1]
    check(rows("-H") == want and 1 <= len(want) <= 2, "-H: %r, wanted %r" % (rows("-H"), want))
    want = ["%6d%12d%12d%12d%12d%12d%12d" % (i, *e) for i, e in enumerate(locks) if e[3] != 0]
    check(rows("-L") == want and len(want) == 3
          and sorted((int(r.split()[3]), int(r.split()[4])) for r in want)
          == [(0, 99), (10, 14), (150, 159)], "-L: %r, wanted %r" % (rows("-L"), want))
    rc, out, _ = run("-AOL")
    check(rc == 0 and len(out.splitlines()) == 3 + 384 + 3 + 512, "-AOL: %d lines" % len(out.splitlines()))
    a.close()
    b.close()

# A holder of the whole lock set: -n dumps at once; without it the warning.
holder = subprocess.Popen([sys.executable, "-c", """
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
class sembuf(ctypes.Structure):
    _fields_ = [("num", ctypes.c_ushort), ("op", ctypes.c_short), ("flg", ctypes.c_short)]
ops = (sembuf * 3)(*[sembuf(i, -255, 0x1000) for i in range(3)])
sid = libc.semget(%d, 0, 0)
if sid < 0 or libc.semop(sid, ops, 3) < 0:
    sys.exit(1)
print("held", flush=True)
sys.stdin.read()
""" % LS_KEY], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
check(holder.stdout.readline() == "held\n", "the lock set was not taken")
rc, out, _ = run("-n", "-O")
check(rc == 0 and out == "\nOpen file table entries:\n"
      " entry  next-index  fhdr-index     sess-ID     dos-PID   file-desc   acc  deny\n",
      "-n under a held lock set: %d %r" % (rc, out))
rc, out, _ = run("-O")
check(rc == 0 and out.startswith(NO_EXCLUSIVE + "\nOpen file table entries:\n"),
      "-O under a held lock set: %d %r" % (rc, out))
holder.stdin.close()
holder.wait()
rc, out, _ = run("-O")
check(rc == 0 and not out.startswith(NO_EXCLUSIVE), "-O after the holder: %r" % out)

# A header that claims more than the segment holds is reported, not read.
sysv_ipc.SharedMemory(SHM_KEY).write(struct.pack("<h", 30000), 4)
for option in ("-m", "-O", "-n"):
    rc, out, err = run(option)
    check(rc == 1 and out == "The segment's header describes %d bytes of tables; the segment holds "
          "%d bytes.\nUnable to attach common shared memory, shared memory is corrupted.\n"
          % (size + (30000 - 384) * 20, size), "%s on a lying header: %d %r %r" % (option, rc, out, err))

rc, out, _ = run("-r")
check(rc == 0 and out == "" and segment_id(SHM_KEY) is None and "0x%08x" % LS_KEY not in ipcs("-s"),
      "-r: %d %r" % (rc, out))
finish()
