#!/usr/bin/env python3
"""Host program beside the sessions in the record-lock tests.

  rl_peer.py getlk FILE START LEN  prints "unlocked", or "r|w PID START LEN" of
                                   a lock that keeps a write lock out
  rl_peer.py hold FILE START LEN   takes a write lock without waiting, prints
                                   "held" or "refused", keeps it until stdin ends
"""
import fcntl
import os
import struct
import sys

FLOCK = "@hhqqi4x"  # struct flock of this machine


def getlk(path, start, length):
    fd = os.open(path, os.O_RDWR)
    arg = struct.pack(FLOCK, fcntl.F_WRLCK, os.SEEK_SET, start, length, 0)
    kind, _, lstart, llen, pid = struct.unpack(FLOCK, fcntl.fcntl(fd, fcntl.F_GETLK, arg))
    if kind == fcntl.F_UNLCK:
        print("unlocked")
    else:
        print("%s %d %d %d" % ("w" if kind == fcntl.F_WRLCK else "r", pid, lstart, llen))


def hold(path, start, length):
    fd = os.open(path, os.O_RDWR)
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, length, start, os.SEEK_SET)
        print("held", flush=True)
    except OSError:
        print("refused", flush=True)
    sys.stdin.read()


def main():
    command, path, start, length = sys.argv[1], sys.argv[2], int(sys.argv[3], 0), int(sys.argv[4], 0)
    {"getlk": getlk, "hold": hold}[command](path, start, length)


if __name__ == "__main__":
    main()
