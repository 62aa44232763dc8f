#!/usr/bin/env python3
"""Holds a write lock over bytes of a file until its input closes.

    lock_peer.py FILE START LENGTH

Prints "locked" once the lock is held.
"""
import fcntl
import os
import sys

path, start, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
fd = os.open(path, os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, length, start, os.SEEK_SET)
print("locked", flush=True)
sys.stdin.read()
