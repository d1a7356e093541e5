#!/usr/bin/python3
"""Runs a command with its output discarded and prints its wall time and the
processor time of it and its children (user + system), in seconds:

    timed.py COMMAND [ARG...]   ->   "WALL CPU"
"""
import os
import sys
import time

start = time.perf_counter()
pid = os.posix_spawnp(sys.argv[1], sys.argv[1:], os.environ,
                      file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
_, status, usage = os.wait4(pid, 0)
wall = time.perf_counter() - start
if os.waitstatus_to_exitcode(status) != 0:
    sys.exit(f"{sys.argv[1]} ended with status {os.waitstatus_to_exitcode(status)}")
print(f"{wall:.4f} {usage.ru_utime + usage.ru_stime:.4f}")
