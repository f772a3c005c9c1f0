#!/usr/bin/env python3
"""Runs a command (its output discarded) and prints its peak resident memory in MB, as the kernel
accounted it. Started from this small process, the command's figure holds only its own memory."""

import os
import sys


def main():
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execv(sys.argv[1], sys.argv[1:])
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit(f"{sys.argv[1]} failed")
    print(usage.ru_maxrss / 1024)


if __name__ == "__main__":
    main()
