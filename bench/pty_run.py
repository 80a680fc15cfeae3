#!/usr/bin/env python3
"""Runs a command with its standard output on a pseudo-terminal of 25 rows by 80 columns, drains
the other end as fast as it can, and prints the command's wall time, user and system CPU time
as "wall user system" in seconds. Standard input stays as it is."""
import fcntl
import os
import pty
import struct
import sys
import termios
import time


def main():
    command = sys.argv[1:]
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        os.dup2(slave, 1)
        os.dup2(slave, 2)
        os.close(slave)
        os.execvp(command[0], command)
    os.close(slave)
    while True:
        try:
            if not os.read(master, 1 << 20):
                break
        except OSError:  # EIO once the last writer is gone
            break
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    os.close(master)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("command failed: %r" % command)
    print("%.6f %.6f %.6f" % (wall, usage.ru_utime, usage.ru_stime))


main()
