#!/usr/bin/env python3
"""Times reelout against cat of the same catalogue and reports peak memory.

  run_bench.py REELOUT SOURCE_DIR [RUNS]

For 10, 1000 and 32768 records: a warm-up, then RUNS (at least 7) runs of each, alternating;
prints the medians, the ratio reelout/cat and reelout's peak RSS (from the OS, per child).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SIZES = (10, 1000, 32768)


def timed(argv, output):
    """Wall time of one run. Both programs write a file that does not exist yet."""
    if os.path.exists(output):
        os.unlink(output)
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
    if os.path.exists(output):
        os.unlink(output)
    with open(os.devnull, "wb") as null, open(output, "wb") as out:
        done = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, check=True,
                              stdout=out if argv[0] == "cat" else null, stderr=subprocess.PIPE)
    return int(done.stderr.split()[-1])


def main(argv):
    reelout, source_dir = argv[1], argv[2]
    runs = max(7, int(argv[3]) if len(argv) > 3 else 9)
    work = tempfile.mkdtemp(prefix="reelout-bench-")
    try:
        print("%8s %12s %12s %8s %12s %12s" % ("records", "reelout ms", "cat ms", "ratio",
                                                "reelout KB", "cat KB"))
        for records in SIZES:
            catalogue = os.path.join(work, "MOVIE%d.DAT" % records)
            subprocess.run([sys.executable, os.path.join(source_dir, "tools", "make_catalogue.py"),
                            "random", str(records), "1", catalogue], check=True)
            table = os.path.join(work, "MOVIE%d.DBF" % records)
            copy = os.path.join(work, "copy%d" % records)
            programs = (("reelout", [reelout, catalogue, table], table),
                        ("cat", ["cat", catalogue], copy))
            for _, run, output in programs:
                timed(run, output)  # warm-up: caches, and record 0's count is now right
            results = {"reelout": [], "cat": []}
            for _ in range(runs):
                for name, run, output in programs:
                    results[name].append(timed(run, output))
            rss = {name: peak_rss(run, output) for name, run, output in programs}
            ours = statistics.median(results["reelout"])
            theirs = statistics.median(results["cat"])
            print("%8d %12.2f %12.2f %8.2f %12d %12d" % (records, ours * 1e3, theirs * 1e3,
                                                         ours / theirs, rss["reelout"], rss["cat"]))
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
