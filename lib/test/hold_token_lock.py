#!/usr/bin/env python3
"""Holds a write lock on a whole file, the fcntl record lock the token writers
take, until its standard input ends.

    hold_token_lock.py FILE

Prints "locked" on standard output once it holds the lock.
"""
import fcntl
import sys

with open(sys.argv[1], "r+") as f:
    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    print("locked", flush=True)
    sys.stdin.read()
