#!/usr/bin/env python3
"""Seeds for both fuzzers, cut from the bundled sample catalogue: make_seeds.py SAMPLE DIR

DIR/plain gets catalogues; DIR/faults gets the same behind the six bytes that choose a fault and
a keyboard break (see fuzz/fuzz_faults.cpp)."""
import os
import sys

sample, out = sys.argv[1], sys.argv[2]
data = open(sample, "rb").read()
catalogues = {
    "empty": b"",
    "short": data[:850],
    "one-record": data[:851],
    "no-movies": data[:1702],
    "three-movies": data[:851 * 5],
    "with-deleted": data[:851 * 9],
    "trailing-piece": data[:851 * 4 + 100],
    "wrong-tag": data[:851] + data[851:852] + b"rx200" + data[857:851 * 4],
}
# Twelve titles of 255 box-drawing bytes, three bytes each on the console.
movie = bytearray(data[851 * 2:851 * 3])
movie[0:256] = bytes([255]) + bytes(0xB0 + i % 48 for i in range(255))
catalogues["long-titles"] = data[:1702] + bytes(movie) * 12

# The order of the entries of sys and of the errno list in fuzz_faults.cpp.
KINDS = ["open", "pread", "write", "lseek", "fstat", "stat", "ftruncate", "close", "unlink",
         "consoleWrite", "poll"]
ERRORS = ["EIO", "ENOSPC", "EFBIG", "EACCES", "EMFILE", "ENXIO", "EROFS", "EISDIR", "ESPIPE",
          "EPIPE", "EINTR", "EAGAIN", "ENOENT", "short"]
STICKY, OLD_TABLE = 0x80, 0x80
# Byte 3: the program's own buffering, or rows gathered 883 bytes at a time and blocks of two
# records read ahead.
OWN, SMALL = 0x00, 0x02 | (0x02 << 3)
ONE_RECORD = 0x01 << 3  # rows gathered as the program does, one record read at a time
# (call, errno, sticky, older table, buffering, catalogue), for every kind.
PLANS = [
    (1, "EIO", False, True, OWN, "three-movies"),
    (2, "ENOSPC", False, False, SMALL, "with-deleted"),
    (3, "short", True, True, OWN, "with-deleted"),
    (1, "EINTR", True, False, SMALL, "three-movies"),
    (2, "ESPIPE", False, True, OWN, "wrong-tag"),
    (4, "EPIPE", False, False, SMALL, "long-titles"),
]


def write(directory, name, payload):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(payload)


# Bytes 4-5: no break, or one just before, just after or interrupting the k-th call of an entry.
MOMENTS = ["before", "after", "interrupting"]
NO_BREAK = bytes([0, 0])


def fault_bytes(kind, call, error, sticky, old_table, buffering):
    return bytes([KINDS.index(kind), (call - 1) | (STICKY if sticky else 0),
                  ERRORS.index(error) | (OLD_TABLE if old_table else 0), buffering])


# Byte 4 bit 5: the break's entry is the fault's, byte 5 counts from the fault's call.
AT_THE_FAULT = 0x20


def break_bytes(kind, call, moment):
    """kind "fault" with call 0 is the very call that fails."""
    entry, number = (AT_THE_FAULT, call) if kind == "fault" else (KINDS.index(kind), call - 1)
    return bytes([entry | (MOMENTS.index(moment) + 1) << 6, number])


# A break with a fault that never fires (unlink is called only to remove a table just created),
# and a break together with a failure.
UNFIRED = ("unlink", 128, "EIO", False)
BREAKS = [
    # (break, fault, older table, buffering, catalogue)
    (("pread", 1, "interrupting"), UNFIRED, True, OWN, "three-movies"),  # in record 0
    (("pread", 2, "before"), UNFIRED, True, SMALL, "with-deleted"),  # in record 1, before the cut
    (("open", 2, "after"), UNFIRED, False, OWN, "three-movies"),  # the table just created
    (("ftruncate", 1, "before"), UNFIRED, True, OWN, "three-movies"),  # the older table cut
    (("write", 2, "interrupting"), UNFIRED, False, SMALL, "with-deleted"),  # in the rows
    (("write", 2, "after"), ("write", 3, "ENOSPC", True), False, SMALL, "with-deleted"),
    # In the write of a row that then fails for good: the break's end, not the row's failure.
    (("fault", 0, "before"), ("write", 3, "ENOSPC", True), False, SMALL, "with-deleted"),
    # Rows 0-1 held when the break comes in record 4; at the break's end the disk is full.
    (("pread", 5, "before"), ("write", 2, "ENOSPC", True), False, ONE_RECORD, "with-deleted"),
    (("consoleWrite", 1, "interrupting"), UNFIRED, False, OWN, "long-titles"),
    (("close", 1, "after"), UNFIRED, False, OWN, "three-movies"),  # after record 0 went back
]

for name, catalogue in catalogues.items():
    write(os.path.join(out, "plain"), name, catalogue)
for kind in KINDS:
    for call, error, sticky, old_table, buffering, catalogue in PLANS:
        fault = fault_bytes(kind, call, error, sticky, old_table, buffering)
        name = (f"{kind}-{call}-{error}{'-sticky' if sticky else ''}"
                f"{'-small' if buffering else ''}-{catalogue}")
        write(os.path.join(out, "faults"), name, fault + NO_BREAK + catalogues[catalogue])
for (break_kind, break_call, moment), (kind, call, error, sticky), old_table, buffering, catalogue \
        in BREAKS:
    fault = fault_bytes(kind, call, error, sticky, old_table, buffering)
    name = (f"break-{moment}-{break_kind}-{break_call}-with-{kind}-{call}-{error}"
            f"{'-sticky' if sticky else ''}{'-small' if buffering else ''}-{catalogue}")
    write(os.path.join(out, "faults"), name,
          fault + break_bytes(break_kind, break_call, moment) + catalogues[catalogue])
