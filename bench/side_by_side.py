#!/usr/bin/env python3
"""Whole-process measurements of kelvo against the commands it is compared with.

Every figure comes from commands run side by side: each round runs every command of a group
once, in an order that rotates from round to round, and a figure is the median of the per-round
ratios, so that a slow stretch of the machine falls on all commands of a round alike. Commands
are started directly (posix_spawn, no shell); a file that a command changes is put back before
each run, outside the timing. Wall time runs from the spawn to the exit; user and system CPU
time are the kernel's accounting of the finished process, and so is peak memory, taken through
the small helper peak_memory. A command "on a pty" has a fresh pseudo-terminal of 80 columns by
25 rows as its controlling terminal and standard input, output and error, and the other end is
read as fast as it comes; the bytes read are the bytes the command sent. Each row runs copies of
its programs made for it, since the same bytes run measurably slower from an old file.

Usage: side_by_side.py --kelvo PATH --tag PATH --floor PATH --peak-memory PATH --scratch DIR
       [--quick]
Prints the figures as a Markdown table, each with its goal and whether it is met, then the
system calls of one typical run beside those of the floor.
"""
import argparse
import fcntl
import gc
import os
import select
import shutil
import statistics
import struct
import subprocess
import sys
import termios
import time

import tag_rows

ROWS, COLUMNS = 25, 80


class Outcome:
    """One finished run."""

    def __init__(self, wall, usage, sent=0):
        self.wall = wall
        self.user = usage.ru_utime
        self.system = usage.ru_stime
        self.cpu = usage.ru_utime + usage.ru_stime
        self.sent = sent


class Command:
    """A command line, the directory it runs in, where its output goes ("null" or "pty"), and
    what puts its files back before each run."""

    def __init__(self, argv, cwd, output="null", restore=None, env=None):
        path = shutil.which(argv[0])
        if path is None:
            sys.exit("not found: %s" % argv[0])
        self.argv = [os.path.abspath(path)] + list(argv[1:])
        self.cwd = cwd
        self.output = output
        self.restore = restore
        self.env = env if env is not None else dict(os.environ)


def spawn(command, streams, setsid=False):
    os.chdir(command.cwd)
    return os.posix_spawn(command.argv[0], command.argv, command.env, file_actions=streams,
                          setsid=setsid)


class CommandFailed(Exception):
    pass


def check_status(command, status):
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        raise CommandFailed("exit status %d: %s" % (os.waitstatus_to_exitcode(status),
                                                      " ".join(command.argv)))


def run_redirected(command):
    null = os.open(os.devnull, os.O_RDWR)
    streams = [(os.POSIX_SPAWN_DUP2, null, fd) for fd in (0, 1, 2)]
    start = time.perf_counter()
    pid = spawn(command, streams)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    os.close(null)
    check_status(command, status)
    return Outcome(wall, usage)


def run_on_pty(command):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    # A new session that opens the terminal by name makes it its controlling terminal. This
    # process keeps its own slave descriptor until the command has ended, so that reading the
    # master never meets a closed terminal while the command is still starting.
    streams = [(os.POSIX_SPAWN_OPEN, 0, os.ttyname(slave), os.O_RDWR, 0),
               (os.POSIX_SPAWN_DUP2, 0, 1), (os.POSIX_SPAWN_DUP2, 0, 2)]
    sent = 0
    start = time.perf_counter()
    pid = spawn(command, streams, setsid=True)
    ended = os.pidfd_open(pid)
    poller = select.poll()
    poller.register(master, select.POLLIN)
    poller.register(ended, select.POLLIN)
    wall = None
    while wall is None:
        for fd, _ in poller.poll():
            if fd == master:
                sent += len(os.read(master, 1 << 16))
            else:
                wall = time.perf_counter() - start
    _, status, usage = os.wait4(pid, 0)
    os.close(ended)
    os.close(slave)
    # What is still on its way arrives before the master reports the closed terminal.
    while True:
        try:
            chunk = os.read(master, 1 << 16)
        except OSError:
            break
        if not chunk:
            break
        sent += len(chunk)
    os.close(master)
    check_status(command, status)
    return Outcome(wall, usage, sent)


def run_group_redirected(commands):
    """Starts every command at once and waits for all; the wall time is until the last ends."""
    null = os.open(os.devnull, os.O_RDWR)
    streams = [(os.POSIX_SPAWN_DUP2, null, fd) for fd in (0, 1, 2)]
    start = time.perf_counter()
    pids = [spawn(command, streams) for command in commands]
    statuses = [os.wait4(pid, 0)[1] for pid in pids]
    wall = time.perf_counter() - start
    os.close(null)
    for command, status in zip(commands, statuses):
        check_status(command, status)
    return wall


def run_once(command):
    if command.restore:
        command.restore()
    return run_on_pty(command) if command.output == "pty" else run_redirected(command)


def side_by_side(commands, rounds, warmup, run=run_once):
    """Outcomes of each command, one per round, in rotating order; the warm-up rounds uncounted."""
    outcomes = [[] for _ in commands]
    gc.disable()
    try:
        for number in range(warmup + rounds):
            order = list(range(len(commands)))
            shift = number % len(commands)
            for index in order[shift:] + order[:shift]:
                outcome = run(commands[index])
                if number >= warmup:
                    outcomes[index].append(outcome)
    finally:
        gc.enable()
    return outcomes


def median_ratio(mine, reference, key):
    return statistics.median(key(a) / key(b) for a, b in zip(mine, reference))


def median_of(outcomes, key):
    return statistics.median(key(o) for o in outcomes)


# Data ------------------------------------------------------------------------------------------


def line_bytes(number, width):
    """A line of `width` printable bytes and CR LF."""
    return bytes(33 + (number * 7 + i * 13) % 90 for i in range(width)) + b"\r\n"


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def sync_file(path):
    fd = os.open(path, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)


def big_text(megabytes):
    """80-byte lines up to `megabytes` million bytes."""
    block = b"".join(line_bytes(n, 78) for n in range(1000))
    return block * (megabytes * 1000 * 1000 // len(block))


def directory_with(path, description, tag=b"Tagged by the kelvo bench\r\n"):
    os.makedirs(path, exist_ok=True)
    write_file(os.path.join(path, "file_id.diz"), description)
    write_file(os.path.join(path, "kelvo.cnf"), tag)
    sync_file(os.path.join(path, "file_id.diz"))
    return path


def restorer_copy(path, data):
    def restore():
        write_file(path, data)

    return restore


def restorer_truncate(path, length):
    def restore():
        os.truncate(path, length)

    return restore


# Table -----------------------------------------------------------------------------------------


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, mine, reference, ratio, goal, met):
        self.rows.append((figure, mine, reference, ratio, goal,
                          "—" if met is None else ("met" if met else "NOT met")))

    def print(self):
        head = ("figure", "kelvo", "reference", "ratio", "goal", "")
        print("| " + " | ".join(head) + " |")
        print("|" + "|".join("---" for _ in head) + "|")
        for row in self.rows:
            print("| " + " | ".join(row) + " |")


def ms(seconds):
    return "%.3f ms" % (seconds * 1000)


def mb(count):
    return "%.1f MB" % (count / 1e6)


def x(ratio):
    return "%.2fx" % ratio


# Rows ------------------------------------------------------------------------------------------


def typical_description():
    """10 lines, 450 bytes."""
    return b"".join(line_bytes(n, 43) for n in range(10))


def row_typical(table, kelvo, floor, scratch, rounds):
    data = typical_description()
    directory = directory_with(os.path.join(scratch, "typical"), data)
    restore = restorer_copy(os.path.join(directory, "file_id.diz"), data)
    mine, reference = side_by_side(
        [Command([kelvo], directory, restore=restore),
         Command([floor], directory, restore=restore)],
        rounds, 5)
    ratio = median_ratio(mine, reference, lambda o: o.wall)
    table.add("typical run (10 lines, 450 bytes), wall, vs the floor",
              ms(median_of(mine, lambda o: o.wall)), ms(median_of(reference, lambda o: o.wall)),
              x(ratio), "≤ 1.15x", ratio <= 1.15)
    return directory


def row_typical_pty(table, kelvo, iconv, scratch, rounds):
    data = typical_description()
    directory = directory_with(os.path.join(scratch, "typical_pty"), data)
    restore = restorer_copy(os.path.join(directory, "file_id.diz"), data)
    mine, reference = side_by_side(
        [Command([kelvo], directory, "pty", restore),
         Command([iconv, "-f", "CP437", "-t", "UTF-8", "file_id.diz"], directory, "pty",
                 restore)],
        rounds, 5)
    ratio = median_ratio(mine, reference, lambda o: o.wall)
    table.add("typical run on an 80x25 pty, wall, vs iconv -f CP437 -t UTF-8 on one",
              ms(median_of(mine, lambda o: o.wall)), ms(median_of(reference, lambda o: o.wall)),
              x(ratio), "≤ 0.85x", ratio <= 0.85)


def row_failure(table, kelvo, scratch, rounds):
    """A run that ends through the failure trap (no kelvo.cnf) beside a successful one, both
    redirected and on the same description."""
    data = typical_description()
    tagged = directory_with(os.path.join(scratch, "failure_tagged"), data)
    failing = directory_with(os.path.join(scratch, "failure"), data)
    os.remove(os.path.join(failing, "kelvo.cnf"))
    restore = restorer_copy(os.path.join(tagged, "file_id.diz"), data)
    mine, reference = side_by_side(
        [Command([kelvo], failing), Command([kelvo], tagged, restore=restore)], rounds, 5)
    ratio = median_ratio(mine, reference, lambda o: o.wall)
    table.add("failure run (no kelvo.cnf), redirected, wall, vs a successful run",
              ms(median_of(mine, lambda o: o.wall)), ms(median_of(reference, lambda o: o.wall)),
              x(ratio), "≤ 1.1x", ratio <= 1.1)


def row_big_redirected(table, kelvo, dd, scratch, rounds):
    data = big_text(100)
    directory = directory_with(os.path.join(scratch, "big"), data)
    path = os.path.join(directory, "file_id.diz")
    del data
    restore = restorer_truncate(path, os.path.getsize(path))
    mine, reference = side_by_side(
        [Command([kelvo], directory, restore=restore),
         Command([dd, "if=file_id.diz", "ibs=512", "obs=16k", "status=none"], directory)],
        rounds, 1)
    ratio = median_ratio(mine, reference, lambda o: o.wall)
    table.add("100 MB redirected, wall, vs dd ibs=512 obs=16k",
              ms(median_of(mine, lambda o: o.wall)), ms(median_of(reference, lambda o: o.wall)),
              x(ratio), "≤ 1.05x", ratio <= 1.05)
    for what, key in (("user", lambda o: o.user), ("system", lambda o: o.system)):
        table.add("– %s CPU" % what, ms(median_of(mine, key)), ms(median_of(reference, key)),
                  x(median_ratio(mine, reference, key)) if median_of(reference, key) > 0 else "",
                  "", None)
    os.remove(path)


def row_pty_cpu(table, kelvo, iconv, scratch, rounds):
    data = big_text(20)
    directory = directory_with(os.path.join(scratch, "pty20"), data)
    path = os.path.join(directory, "file_id.diz")
    restore = restorer_truncate(path, len(data))
    del data
    mine, reference = side_by_side(
        [Command([kelvo], directory, "pty", restore),
         Command([iconv, "-f", "CP437", "-t", "UTF-8", "file_id.diz"], directory, "pty")],
        rounds, 1)
    cpu = median_ratio(mine, reference, lambda o: o.cpu)
    table.add("20 MB on an 80x25 pty, CPU user+system, vs iconv on one",
              ms(median_of(mine, lambda o: o.cpu)), ms(median_of(reference, lambda o: o.cpu)),
              x(cpu), "≤ 1.0x", cpu <= 1.0)
    for what, key in (("user", lambda o: o.user), ("system", lambda o: o.system),
                      ("wall", lambda o: o.wall)):
        table.add("– %s" % what, ms(median_of(mine, key)), ms(median_of(reference, key)),
                  x(median_ratio(mine, reference, key)), "", None)
    sent = median_ratio(mine, reference, lambda o: o.sent)
    table.add("20 MB on an 80x25 pty, bytes sent, vs iconv", mb(median_of(mine, lambda o: o.sent)),
              mb(median_of(reference, lambda o: o.sent)), x(sent), "≤ 1.0x", sent <= 1.0)
    os.remove(path)


def row_peak_memory(table, kelvo, peak_memory, scratch, rounds):
    peaks = {}
    for label, size in (("1 MB", 1 << 20), ("1 GB", 1 << 30)):
        directory = os.path.join(scratch, "peak_" + label.replace(" ", ""))
        # A line at each end of a sparse file: the reads are real, the disk stays free.
        directory_with(directory, b"first line\r\n")
        path = os.path.join(directory, "file_id.diz")
        os.truncate(path, size)
        with open(path, "ab") as f:
            f.write(b"last line\r\n")
        restore = restorer_truncate(path, os.path.getsize(path))
        for _ in range(rounds):
            restore()
            # Started from a small helper: the kernel counts what the starting process held
            # as well, which for this script would be all of it.
            peak = int(subprocess.run([peak_memory, kelvo], cwd=directory, check=True,
                                      capture_output=True, text=True).stdout)
            peaks[label] = max(peaks.get(label, 0), peak)
        table.add("peak memory, %s file" % label, "%d KiB" % peaks[label], "", "", "≤ 1024 KiB",
                  peaks[label] <= 1024)
        os.remove(path)
    flat = peaks["1 GB"] / peaks["1 MB"]
    table.add("peak memory, 1 GB against 1 MB", "", "", x(flat), "flat (≤ 1.05x)", flat <= 1.05)


def system_calls(command_line, directory, data):
    """Calls and their counts in one run, as strace -c -f counts them."""
    write_file(os.path.join(directory, "file_id.diz"), data)
    out = os.path.join(directory, "strace.txt")
    subprocess.run(["strace", "-c", "-f", "-o", out] + command_line, cwd=directory,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                   check=True)
    calls = {}
    for line in open(out):
        fields = line.split()
        if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
            calls[fields[-1]] = int(fields[3])
    os.remove(out)
    return calls


def print_system_calls(kelvo, floor, directory):
    data = typical_description()
    mine = system_calls([kelvo], directory, data)
    reference = system_calls([floor], directory, data)
    print()
    print("System calls of one typical run, redirected (strace -c -f):")
    print()
    print("| call | kelvo | floor |")
    print("|---|---|---|")
    for name in sorted(set(mine) | set(reference), key=lambda n: (-mine.get(n, 0), n)):
        print("| %s | %d | %d |" % (name, mine.get(name, 0), reference.get(name, 0)))
    print("| total | %d | %d |" % (sum(mine.values()), sum(reference.values())))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kelvo", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--peak-memory", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--tag", required=True)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    kelvo, floor = os.path.abspath(args.kelvo), os.path.abspath(args.floor)
    peak_memory = os.path.abspath(args.peak_memory)
    tag = os.path.abspath(args.tag)
    scratch = os.path.abspath(args.scratch)
    rounds = dict(typical=15, pty=15, failure=15, big=3, pty_cpu=3, peak=1) \
        if args.quick else \
        dict(typical=80, pty=60, failure=80, big=9, pty_cpu=7, peak=3)

    # The same bytes run measurably slower from an old file than from a fresh copy: each row
    # measures copies of its programs made for it.
    def fresh(row, program):
        copy = os.path.join(scratch, "%s-%s" % (os.path.basename(program), row))
        shutil.copy2(shutil.which(program), copy)
        return copy

    table = Table()
    typical = row_typical(table, fresh("typical", kelvo), fresh("typical", floor), scratch,
                          rounds["typical"])
    row_typical_pty(table, fresh("typical-pty", kelvo), fresh("typical-pty", "iconv"), scratch,
                    rounds["pty"])
    row_failure(table, fresh("failure", kelvo), scratch, rounds["failure"])
    row_big_redirected(table, fresh("big", kelvo), fresh("big", "dd"), scratch, rounds["big"])
    row_pty_cpu(table, fresh("pty-cpu", kelvo), fresh("pty-cpu", "iconv"), scratch,
                rounds["pty_cpu"])
    row_peak_memory(table, fresh("peak", kelvo), peak_memory, scratch, rounds["peak"])
    tag_rows.add_rows(table, kelvo, tag, peak_memory, scratch, args.quick)
    print("kelvo against its references, %d processors, %s; each ratio the median of per-round "
          "ratios over rounds run side by side (%s)" % (
              os.cpu_count(), time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
              ", ".join("%s %d" % kv for kv in rounds.items())))
    print()
    table.print()
    print_system_calls(kelvo, floor, typical)


if __name__ == "__main__":
    main()
