#!/usr/bin/env python3
"""Times reelout against a plain copy, cat and a plain buffered converter, and reports peak memory.

  run_bench.py REELOUT PLAIN_CONVERTER PLAIN_COPY SOURCE_DIR [--before REELOUT] [--disk DIR]
               [--rounds N] [--no-sync]

First, for 10, 1000, 32768 and 65535 records in a temporary directory: a warm-up, then ROUNDS (at
least 7) rounds, each running reelout, the plain converter and cat in an order of its own; each
one's median and spread (min-max) in ms, reelout's ratio to each, and every program's peak RSS.

Then the 65,535-record catalogue on a tmpfs and on the disk under DIR (the build directory), in
four times as many rounds (the ratios are the figures that count): the plain copy (read, memcpy,
write of the catalogue's bytes), cat, reelout as it was before (--before, when given) and reelout
now, each one's median, spread and ratio to the copy; beside them the same copy with its writes
ending where a table's do ("copy in rows": the header's 1025 bytes, then 1187 rows at a time,
never on a page boundary), which costs ext4 more than writes of whole pages. Before the timing,
every program that converts must write the same table and the same console text as reelout now,
or the figures mean nothing. Before each run, outside the timing and for every program alike,
every output is removed and every dirty page on the machine written out (os.sync; --no-sync leaves
that out).
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SIZES = (10, 1000, 32768, 65535)
RECORDS = 65535


def remove(path):
    if os.path.exists(path):
        os.unlink(path)


SYNC = True


def timed(argv, output, outputs):
    """Wall time of one run, writing a file that does not exist yet. Before it, outside the timing,
    every program's output is removed, so that no run starts beside another's 54 MB of dirty pages,
    and then (unless --no-sync) every file system's dirty pages are written out: otherwise the
    writeback and journal commits that earlier runs left due (the catalogue's record 0 written
    back, the outputs made and removed) land inside whichever run happens to be going. Removed
    before the sync, the outputs are never written to the disk at all."""
    for path in outputs:
        remove(path)
    if SYNC:
        os.sync()
    with open(os.devnull, "wb") as null:
        stdout = open(output, "wb") if argv[0] == "cat" else null
        start = time.perf_counter()
        status = subprocess.call(argv, stdout=stdout)
        elapsed = time.perf_counter() - start
        if stdout is not null:
            stdout.close()
    if status != 0:
        raise SystemExit("%s failed with status %d" % (argv[0], status))
    return elapsed


ORDER = random.Random(1)


def shuffled(items):
    """The programs of one round in an order of its own: in a fixed order each would always run
    right after the same neighbour (its page cache, its writeback)."""
    items = list(items)
    ORDER.shuffle(items)
    return items


def peak_rss(argv, output):
    """Peak RSS in KB, as the OS counts it, through GNU time (a small parent: Python's own
    pages would count in a child it forked)."""
    remove(output)
    with open(os.devnull, "wb") as null, open(output, "wb") as out:
        done = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, check=True,
                              stdout=out if argv[0] == "cat" else null, stderr=subprocess.PIPE)
    return int(done.stderr.split()[-1])


def make_catalogue(source_dir, records, path):
    subprocess.run([sys.executable, os.path.join(source_dir, "tools", "make_catalogue.py"),
                    "random", str(records), "1", path], check=True)


def converted(argv, output):
    """The table and the console text of one run."""
    remove(output)
    console = subprocess.run(argv, check=True, stdout=subprocess.PIPE).stdout
    with open(output, "rb") as table:
        return table.read(), console


def median_cell(times):
    return "%7.2f (%6.2f-%6.2f)" % (statistics.median(times) * 1e3, min(times) * 1e3,
                                    max(times) * 1e3)


def sizes_table(args, work, rounds):
    names = ("reelout", "plain", "cat")
    print("%7s | %-22s | %-22s | %-22s | %6s %6s | %s" % (
        "records", "reelout ms (min-max)", "plain ms (min-max)", "cat ms (min-max)",
        "/plain", "/cat", "peak RSS KB reelout/plain/cat"))
    for records in SIZES:
        catalogue = os.path.join(work, "MOVIE%d.DAT" % records)
        make_catalogue(args.source_dir, records, catalogue)
        outputs = {name: os.path.join(work, "%s%d.out" % (name, records)) for name in names}
        programs = {"reelout": [args.reelout, catalogue, outputs["reelout"]],
                    "plain": [args.plain, catalogue, outputs["plain"]],
                    "cat": ["cat", catalogue]}
        for name in names:
            # The warm-up; record 0's count is now right.
            timed(programs[name], outputs[name], [outputs[name]])
        with open(outputs["reelout"], "rb") as a, open(outputs["plain"], "rb") as b:
            if a.read() != b.read():
                raise SystemExit("the plain converter wrote a different table")
        times = {name: [] for name in names}
        for _ in range(rounds):
            for name in shuffled(names):
                times[name].append(timed(programs[name], outputs[name], outputs.values()))
        rss = {name: peak_rss(programs[name], outputs[name]) for name in names}
        med = {name: statistics.median(times[name]) for name in names}
        print("%7d | %s | %s | %s | %6.2f %6.2f | %d / %d / %d" % (
            records, median_cell(times["reelout"]), median_cell(times["plain"]),
            median_cell(times["cat"]), med["reelout"] / med["plain"], med["reelout"] / med["cat"],
            rss["reelout"], rss["plain"], rss["cat"]))
        for output in outputs.values():
            remove(output)
        remove(catalogue)


def filesystem_type(path):
    """The kernel's name for the file system that holds path, from /proc/self/mountinfo (the
    longest mount point that is a prefix of the path)."""
    path = os.path.realpath(path)
    best, kind = "", None
    try:
        with open("/proc/self/mountinfo") as mounts:
            for line in mounts:
                fields = line.split()
                point = fields[4].replace("\\040", " ")
                fs = fields[fields.index("-") + 1]
                inside = path == point or path.startswith(point.rstrip("/") + "/")
                if inside and len(point) >= len(best):
                    best, kind = point, fs
    except OSError:
        return None
    return kind


def find_tmpfs():
    """A writable directory on a tmpfs, or None."""
    for candidate in ("/dev/shm", "/run/shm", "/tmp", os.environ.get("XDG_RUNTIME_DIR", "")):
        if candidate and os.path.isdir(candidate) and os.access(candidate, os.W_OK) and \
                filesystem_type(candidate) == "tmpfs":
            return candidate
    return None


def copy_table(args, where, label, rounds):
    """The copy, cat, reelout before and reelout now on one file system."""
    work = tempfile.mkdtemp(prefix="reelout-bench-", dir=where)
    try:
        catalogue = os.path.join(work, "MOVIE.DAT")
        make_catalogue(args.source_dir, RECORDS, catalogue)
        programs = [("copy", [args.copy, catalogue]),
                    ("copy in rows", [args.copy, "--rows", catalogue]),
                    ("cat", ["cat", catalogue])]
        if args.before:
            programs.append(("reelout before", [args.before, catalogue]))
        programs.append(("reelout now", [args.reelout, catalogue]))
        outputs = {}
        for name, argv in programs:
            outputs[name] = os.path.join(work, name.replace(" ", "_") + ".out")
            if name != "cat":
                argv.append(outputs[name])
        for name, argv in programs:
            timed(argv, outputs[name], [outputs[name]])  # warm-up; record 0's count is now right
        expected = converted(dict(programs)["reelout now"], outputs["reelout now"])
        if args.before and converted(dict(programs)["reelout before"],
                                     outputs["reelout before"]) != expected:
            raise SystemExit("reelout before and now wrote different tables or console texts")
        times = {name: [] for name, _ in programs}
        for _ in range(rounds):
            for name, argv in shuffled(programs):
                times[name].append(timed(argv, outputs[name], outputs.values()))
        copy = statistics.median(times["copy"])
        print("%s, %s: %d records, %d bytes in, %d bytes of table%s" % (
            label, where, RECORDS, os.path.getsize(catalogue), len(expected[0]),
            ", sync before each run" if SYNC else ", no sync between runs"))
        print("  %-15s | %-22s | %s" % ("program", "ms median (min-max)", "/copy"))
        for name, _ in programs:
            print("  %-15s | %s | %5.2f" % (name, median_cell(times[name]),
                                            statistics.median(times[name]) / copy))
    finally:
        shutil.rmtree(work)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reelout")
    parser.add_argument("plain")
    parser.add_argument("copy")
    parser.add_argument("source_dir")
    parser.add_argument("--before", help="reelout as built before the change")
    parser.add_argument("--disk", default=".", help="a directory on the disk")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--no-sync", action="store_true",
                        help="no sync before each run (writeback of earlier runs may land inside)")
    args = parser.parse_args()
    global SYNC
    SYNC = not args.no_sync
    rounds = max(7, args.rounds)

    work = tempfile.mkdtemp(prefix="reelout-bench-")
    try:
        sizes_table(args, work, rounds)
    finally:
        shutil.rmtree(work)

    print()
    if not args.before:
        print("reelout before: not given, so not measured")
    tmpfs = find_tmpfs()
    if tmpfs is None:
        print("tmpfs: none found writable (/dev/shm, /run/shm, /tmp), skipped")
    else:
        copy_table(args, tmpfs, "tmpfs", 4 * rounds)
    disk = filesystem_type(args.disk)
    if disk == "tmpfs":
        print("disk: %s is on a tmpfs, skipped" % args.disk)
    else:
        copy_table(args, args.disk, disk or "disk", 4 * rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
