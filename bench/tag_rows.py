"""kelvo-tag's rows of the side-by-side table, each with its goal: directory items and small
archives at -j 8 against what a user would run instead, one 200 MB archive against copying it,
peak memory at -j 8 for small and large archives, and one directory item at -j 1 against one
kelvo run. Used by side_by_side.py, whose runners and table they share."""
import os
import shutil
import statistics
import struct
import subprocess
import zlib

import side_by_side as sbs

TAG = b"Tagged by the kelvo bench\r\n"
STREAMS = 8


def make_zip(path, entries):
    """A ZIP archive of (name, data, deflate) entries, written as zip writes it."""
    out = bytearray()
    central = bytearray()
    for name, data, deflate in entries:
        name = name.encode()
        stored = data
        method = 0
        if deflate:
            packer = zlib.compressobj(6, zlib.DEFLATED, -15)
            stored = packer.compress(data) + packer.flush()
            method = 8
        crc = zlib.crc32(data)
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, crc, len(stored),
                           len(data), len(name), 0) + name + stored
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, method, 0, 0x21,
                               crc, len(stored), len(data), len(name), 0, 0, 0, 0,
                               0o100644 << 16, offset) + name
    directory = len(out)
    out += central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                                 len(central), directory, 0)
    sbs.write_file(path, bytes(out))


def group_row(table, figure, goal_ratio, items, make_commands, restore, rounds):
    """Items per second of two groups of commands run side by side, each started at once."""
    tagger, others = make_commands

    def run(which):
        restore()
        return sbs.run_group_redirected(tagger if which == "tag" else others)

    goal = "≥ %gx" % goal_ratio
    try:
        walls = sbs.side_by_side(["tag", "other"], rounds, 0, run)
    except sbs.CommandFailed as failure:
        table.add(figure, "failed: %s" % failure, "", "", goal, False)
        return
    ratio = statistics.median(o / t for t, o in zip(*walls))
    table.add(figure, "%.0f items/s" % (items / statistics.median(walls[0])),
              "%.0f items/s" % (items / statistics.median(walls[1])), sbs.x(ratio), goal,
              ratio >= goal_ratio)


def row_directories(table, kelvo, tag, scratch, rounds, items=5000):
    figure = "kelvo-tag -j 8, %d directories, items/s, vs 8 streams of find -execdir kelvo" % items
    data = sbs.typical_description()
    tree = os.path.join(scratch, "tag_tree")
    descriptions = []
    for n in range(items):
        directory = sbs.directory_with(
            os.path.join(tree, "part%d" % (n % STREAMS), "item%05d" % n), data, TAG)
        descriptions.append(os.path.join(directory, "file_id.diz"))
    configuration = os.path.join(scratch, "kelvo.cnf")
    sbs.write_file(configuration, TAG)
    os.sync()

    def restore():
        for path in descriptions:
            sbs.write_file(path, data)

    tagger = [sbs.Command([tag, "-c", configuration, "-j", str(STREAMS), tree], scratch)]
    finds = [sbs.Command(["find", os.path.join(tree, "part%d" % k), "-name", "file_id.diz",
                          "-execdir", kelvo, ";"], scratch) for k in range(STREAMS)]
    group_row(table, figure, 1.5, items, (tagger, finds), restore, rounds)
    shutil.rmtree(tree)


# The loop a user writes by hand for one stream of archives: each description unpacked into a
# scratch directory, tagged there by kelvo, and put back with zip.
BY_HAND = r"""
for archive in "$@"; do
  work=$(mktemp -d)
  cp "$KELVO_CNF" "$work/kelvo.cnf"
  unzip -p "$archive" file_id.diz > "$work/file_id.diz"
  (cd "$work" && "$KELVO" > /dev/null && zip -q "$archive" file_id.diz)
  rm -rf "$work"
done
"""


def row_archives(table, kelvo, tag, scratch, rounds, items=2000):
    figure = ("kelvo-tag -j 8, %d small archives, items/s, vs 8 streams of the loop by hand "
              "(unzip -p, kelvo, zip)" % items)
    tree = os.path.join(scratch, "tag_archives")
    data = sbs.typical_description()
    pristine = {}
    parts = [[] for _ in range(STREAMS)]
    for n in range(items):
        path = os.path.join(tree, "part%d" % (n % STREAMS), "pack%05d.zip" % n)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        make_zip(path, [("file_id.diz", data, True), ("readme.txt", data * 4, True),
                        ("prog%05d.exe" % n, os.urandom(3000), False)])
        pristine[path] = open(path, "rb").read()
        parts[n % STREAMS].append(path)
    configuration = os.path.join(scratch, "kelvo.cnf")
    sbs.write_file(configuration, TAG)
    os.sync()

    def restore():
        for path, content in pristine.items():
            sbs.write_file(path, content)

    env = dict(os.environ, KELVO=kelvo, KELVO_CNF=configuration)
    tagger = [sbs.Command([tag, "-c", configuration, "-j", str(STREAMS), tree], scratch)]
    loops = [sbs.Command(["sh", "-c", BY_HAND, "sh"] + part, scratch, env=env) for part in parts]
    group_row(table, figure, 5, items, (tagger, loops), restore, rounds)
    shutil.rmtree(tree)


def big_archive(path, size, description_first=True):
    """An archive of one stored entry of `size` random bytes and a short description."""
    data = os.urandom(size)
    entries = [("data.bin", data, False)]
    description = ("FILE_ID.DIZ", sbs.typical_description(), True)
    entries.insert(0 if description_first else 1, description)
    make_zip(path, entries)


def row_big_archive(table, tag, scratch, rounds):
    figure = "kelvo-tag, one 200 MB archive (the description first), wall, vs cp and sync"
    directory = os.path.join(scratch, "tag_big")
    os.makedirs(directory, exist_ok=True)
    archive = os.path.join(directory, "big.zip")
    pristine = os.path.join(directory, "pristine.zip")
    big_archive(pristine, 200 * 1000 * 1000)
    configuration = os.path.join(scratch, "kelvo.cnf")
    sbs.write_file(configuration, TAG)

    def restore():
        shutil.copyfile(pristine, archive)
        sbs.sync_file(archive)

    def remove_copy():
        if os.path.exists(os.path.join(directory, "copy.zip")):
            os.remove(os.path.join(directory, "copy.zip"))
        restore()

    mine, reference = sbs.side_by_side(
        [sbs.Command([tag, "-c", configuration, "-j", "1", "big.zip"], directory, restore=restore),
         sbs.Command(["sh", "-c", "cp big.zip copy.zip && sync copy.zip"], directory,
                     restore=remove_copy)],
        rounds, 1)
    ratio = sbs.median_ratio(mine, reference, lambda o: o.wall)
    table.add(figure, sbs.ms(sbs.median_of(mine, lambda o: o.wall)),
              sbs.ms(sbs.median_of(reference, lambda o: o.wall)), sbs.x(ratio), "≤ 1.3x",
              ratio <= 1.3)
    shutil.rmtree(directory)


def row_peak_memory(table, tag, peak_memory, scratch, rounds):
    configuration = os.path.join(scratch, "kelvo.cnf")
    sbs.write_file(configuration, TAG)
    for label, count, size in (("16 small archives", 16, 3000),
                               ("8 archives of 100 MB", 8, 100 * 1000 * 1000)):
        directory = os.path.join(scratch, "tag_peak")
        os.makedirs(directory, exist_ok=True)
        pristine = os.path.join(scratch, "tag_peak_pristine.zip")
        big_archive(pristine, size)
        peak = 0
        for _ in range(rounds):
            for n in range(count):
                shutil.copyfile(pristine, os.path.join(directory, "a%02d.zip" % n))
            peak = max(peak, int(subprocess.run(
                [peak_memory, tag, "-c", configuration, "-j", str(STREAMS), directory],
                check=True, capture_output=True, text=True).stdout))
        table.add("kelvo-tag -j 8 peak memory, %s" % label, "%d KiB" % peak, "", "", "≤ 32 MiB",
                  peak <= 32 * 1024)
        shutil.rmtree(directory)
        os.remove(pristine)


def row_one_item(table, kelvo, tag, scratch, rounds):
    data = sbs.typical_description()
    directory = sbs.directory_with(os.path.join(scratch, "tag_one"), data, TAG)
    path = os.path.join(directory, "file_id.diz")
    configuration = os.path.join(scratch, "kelvo.cnf")
    sbs.write_file(configuration, TAG)
    restore = sbs.restorer_copy(path, data)
    mine, reference = sbs.side_by_side(
        [sbs.Command([tag, "-c", configuration, "-j", "1", "."], directory, restore=restore),
         sbs.Command([kelvo], directory, restore=restore)],
        rounds, 5)
    ratio = sbs.median_ratio(mine, reference, lambda o: o.wall)
    table.add("kelvo-tag -j 1, one directory item, wall, vs one kelvo run",
              sbs.ms(sbs.median_of(mine, lambda o: o.wall)),
              sbs.ms(sbs.median_of(reference, lambda o: o.wall)), sbs.x(ratio), "≤ 1.5x",
              ratio <= 1.5)


def add_rows(table, kelvo, tag, peak_memory, scratch, quick):
    rounds = dict(directories=1, archives=1, big=3, peak=1, one=15) if quick else \
        dict(directories=3, archives=3, big=5, peak=2, one=60)
    row_directories(table, kelvo, tag, scratch, rounds["directories"])
    row_archives(table, kelvo, tag, scratch, rounds["archives"])
    row_big_archive(table, tag, scratch, rounds["big"])
    row_peak_memory(table, tag, peak_memory, scratch, rounds["peak"])
    row_one_item(table, kelvo, tag, scratch, rounds["one"])
