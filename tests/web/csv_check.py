#!/usr/bin/env python3
"""Checks the page's CSV against the table it came from, as read by dbfread with code page 437.

  csv_check.py TABLE CSV

The CSV read back with Python's csv module must hold the rows dbfread reads, under a header of
the table's column names; its bytes must be those of Python's own writer for those rows (UTF-8
with a byte-order mark, CR LF, RFC 4180 quoting). Prints the column names and the first 100 rows
as JSON, for the preview. Exit 1 with a message at the first difference.
"""
import csv
import io
import json
import sys

import dbfread

BOM = b"\xef\xbb\xbf"


def main(argv):
    table_path, csv_path = argv[1], argv[2]
    table = dbfread.DBF(table_path, encoding="cp437", char_decode_errors="strict")
    names = table.field_names
    rows = [[record[name] for name in names] for record in table]
    with open(csv_path, "rb") as f:
        data = f.read()
    if not data.startswith(BOM):
        return "the CSV does not start with a UTF-8 byte-order mark"
    read = list(csv.reader(io.StringIO(data[len(BOM):].decode("utf-8"), newline="")))
    if not read or read[0] != names:
        return "the CSV header is %r, the table's columns %r" % (read[:1], names)
    if len(read) - 1 != len(rows):
        return "the CSV holds %d rows, dbfread reads %d" % (len(read) - 1, len(rows))
    for n, (got, expected) in enumerate(zip(read[1:], rows)):
        if got != expected:
            column = next(i for i, (a, b) in enumerate(zip(got, expected)) if a != b) \
                if len(got) == len(expected) else None
            where = names[column] if column is not None else "the number of values"
            return "row %d differs in %s: %r, dbfread %r" % (n, where, got, expected)
    out = io.StringIO(newline="")
    csv.writer(out, lineterminator="\r\n").writerows([names] + rows)
    written = BOM + out.getvalue().encode("utf-8")
    if data != written:
        at = next((i for i, (a, b) in enumerate(zip(data, written)) if a != b),
                  min(len(data), len(written)))
        return "the CSV bytes differ from Python's writer's at offset %d: %r, expected %r" % (
            at, data[at:at + 20], written[at:at + 20])
    json.dump({"columns": names, "rows": rows[:100], "count": len(rows)}, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
