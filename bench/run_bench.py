#!/usr/bin/env python3
"""Times reelout against cat and a plain buffered converter, and reports peak memory.

  run_bench.py REELOUT PLAIN_CONVERTER SOURCE_DIR [ROUNDS]

For 10, 1000, 32768 and 65535 records: a warm-up, then ROUNDS (at least 7) rounds, each running
the three programs in turn; prints each one's median and spread (min-max) in ms, reelout's ratio
to each, and every program's peak RSS. Each output is removed before its run, outside the timing.
The plain converter must write the same table, or the figures mean nothing.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SIZES = (10, 1000, 32768, 65535)


def remove(path):
    if os.path.exists(path):
        os.unlink(path)


def timed(argv, output):
    """Wall time of one run, writing a file that does not exist yet."""
    remove(output)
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


def peak_rss(argv, output):
    """Peak RSS in KB, as the OS counts it, through GNU time (a small parent: Python's own
    pages would count in a child it forked)."""
    remove(output)
    with open(os.devnull, "wb") as null, open(output, "wb") as out:
        done = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, check=True,
                              stdout=out if argv[0] == "cat" else null, stderr=subprocess.PIPE)
    return int(done.stderr.split()[-1])


def main(argv):
    reelout, plain, source_dir = argv[1], argv[2], argv[3]
    rounds = max(7, int(argv[4]) if len(argv) > 4 else 11)
    work = tempfile.mkdtemp(prefix="reelout-bench-")
    names = ("reelout", "plain", "cat")
    try:
        print("%7s | %-22s | %-22s | %-22s | %6s %6s | %s" % (
            "records", "reelout ms (min-max)", "plain ms (min-max)", "cat ms (min-max)",
            "/plain", "/cat", "peak RSS KB reelout/plain/cat"))
        for records in SIZES:
            catalogue = os.path.join(work, "MOVIE%d.DAT" % records)
            subprocess.run([sys.executable, os.path.join(source_dir, "tools", "make_catalogue.py"),
                            "random", str(records), "1", catalogue], check=True)
            outputs = {name: os.path.join(work, "%s%d.out" % (name, records)) for name in names}
            programs = {"reelout": [reelout, catalogue, outputs["reelout"]],
                        "plain": [plain, catalogue, outputs["plain"]],
                        "cat": ["cat", catalogue]}
            for name in names:
                timed(programs[name], outputs[name])  # warm-up; record 0's count is now right
            with open(outputs["reelout"], "rb") as a, open(outputs["plain"], "rb") as b:
                if a.read() != b.read():
                    raise SystemExit("the plain converter wrote a different table")
            times = {name: [] for name in names}
            for _ in range(rounds):
                for name in names:
                    times[name].append(timed(programs[name], outputs[name]))
            rss = {name: peak_rss(programs[name], outputs[name]) for name in names}
            med = {name: statistics.median(times[name]) for name in names}

            def cell(name):
                return "%7.2f (%6.2f-%6.2f)" % (med[name] * 1e3, min(times[name]) * 1e3,
                                                max(times[name]) * 1e3)
            print("%7d | %s | %s | %s | %6.2f %6.2f | %d / %d / %d" % (
                records, cell("reelout"), cell("plain"), cell("cat"),
                med["reelout"] / med["plain"], med["reelout"] / med["cat"],
                rss["reelout"], rss["plain"], rss["cat"]))
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
