#!/usr/bin/env python3
"""Reads tables written by reelout back with real, independently written DBF readers.

  readers_test.py READER REELOUT SOURCE_DIR     READER: dbfread, gdal or dbfdump

Each table is parsed here byte by byte as well; every reader must agree with those bytes.
Before trusting a comparison, it is run once on a table with one byte broken and must fail.
Exit 77 (skipped) when the reader is not installed.
"""
import csv
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77
# Seconds any one command may take: a hang fails here, with the command named, in place of the
# suite's limit.
LIMIT = 120


def parse_table(data):
    """Row count, fields [(name, type, width)] and raw rows [[bytes per column]]."""
    count, header_length, row_length = struct.unpack_from("<IHH", data, 4)
    fields = []
    offset = 32
    while data[offset] != 0x0D:
        name = data[offset:offset + 11].split(b"\0")[0].decode("ascii")
        fields.append((name, chr(data[offset + 11]), data[offset + 16]))
        offset += 32
    rows = []
    for r in range(count):
        start = header_length + r * row_length
        assert data[start] == 0x20, "row %d flag" % r
        at, row = start + 1, []
        for _, _, width in fields:
            row.append(data[at:at + width])
            at += width
        rows.append(row)
    return count, fields, rows


def check_dbfread(path, data):
    import dbfread
    count, fields, rows = parse_table(data)
    table = dbfread.DBF(path, encoding="cp437", char_decode_errors="strict")
    records = list(table)
    assert len(records) == count, "dbfread read %d rows, header says %d" % (len(records), count)
    assert table.field_names == [f[0] for f in fields]
    for r, (record, raw) in enumerate(zip(records, rows)):
        for (name, _, _), value in zip(fields, raw):
            expected = value.rstrip(b"\0 ").decode("cp437")
            assert record[name] == expected, "row %d %s: %r != %r" % (r, name, record[name], expected)


def check_gdal(path, data):
    count, fields, rows = parse_table(data)
    info = subprocess.run(["ogrinfo", "-ro", "-al", "-so", "-oo", "ENCODING=CP437", path],
                          capture_output=True, text=True, check=True, timeout=LIMIT).stdout
    assert "Feature Count: %d\n" % count in info, info
    for name, _, width in fields:
        assert "%s: String (%d.0)" % (name, width) in info, name
    out = subprocess.run(["ogr2ogr", "-f", "CSV", "/vsistdout/", path, "-oo", "ENCODING=CP437"],
                         capture_output=True, check=True, timeout=LIMIT).stdout.decode("utf-8")
    read = list(csv.DictReader(io.StringIO(out)))
    assert len(read) == count, "GDAL read %d rows, header says %d" % (len(read), count)
    index = [f[0] for f in fields]
    for r, (got, raw) in enumerate(zip(read, rows)):
        for name, value in zip(index, raw):
            if b"\0" in value:
                continue  # GDAL takes a zero byte as the end of the string
            expected = value.decode("cp437").strip(" ")
            assert got[name] == expected, "row %d %s: %r != %r" % (r, name, got[name], expected)


def check_dbfdump(path, data):
    count, fields, rows = parse_table(data)
    header = subprocess.run(["dbfdump", "-h", path], capture_output=True, check=True,
                            timeout=LIMIT).stdout
    lines = header.decode("latin-1").splitlines()
    described = [l for l in lines if l.startswith("Field ")]
    expected = ["Field %d: Type=C/String, Title=`%s', Width=%d, Decimals=0" % (i, n, w)
                for i, (n, _, w) in enumerate(fields)]
    assert described == expected, described
    if any(b"\n" in value or b"\r" in value for row in rows for value in row):
        return  # rows with line breaks in their bytes cannot be counted from dbfdump's lines
    body = subprocess.run(["dbfdump", path], capture_output=True, check=True,
                          timeout=LIMIT).stdout
    # One title line, then one line per row.
    assert body.count(b"\n") == count + 1, "dbfdump printed %d lines" % body.count(b"\n")


READERS = {
    "dbfread": (check_dbfread, lambda: __import__("dbfread")),
    "gdal": (check_gdal, lambda: shutil.which("ogr2ogr") or (_ for _ in ()).throw(ImportError)),
    "dbfdump": (check_dbfdump, lambda: shutil.which("dbfdump") or (_ for _ in ()).throw(ImportError)),
}


def convert(reelout, catalogue, work, name):
    source = os.path.join(work, name + ".DAT")
    shutil.copyfile(catalogue, source)
    table = os.path.join(work, name + ".DBF")
    subprocess.run([reelout, source, table], stdout=subprocess.DEVNULL, check=True, timeout=LIMIT)
    return table


def main(argv):
    reader, reelout, source_dir = argv[1], argv[2], argv[3]
    check, available = READERS[reader]
    try:
        available()
    except ImportError:
        print("SKIPPED: %s is not installed" % reader)
        return SKIP
    work = tempfile.mkdtemp(prefix="reelout-readers-")
    try:
        random_catalogue = os.path.join(work, "random.src")
        # Arbitrary bytes in every text storage.
        subprocess.run([sys.executable, os.path.join(source_dir, "tools", "make_catalogue.py"),
                        "random", "300", "7", random_catalogue], check=True, timeout=LIMIT)
        tables = [convert(reelout, os.path.join(source_dir, "examples", "MOVIE.DAT"), work, "sample"),
                  convert(reelout, random_catalogue, work, "random")]
        for table in tables:
            with open(table, "rb") as f:
                data = f.read()
            check(table, data)
            # The comparison must be able to fail: break one byte and try again.
            broken = bytearray(data)
            if reader == "dbfdump":
                broken[32 * 5 + 16] += 1  # the width of YEAR
            else:
                broken[1025 + 883 + 139] ^= 0x01  # a digit of YEAR in row 2
            broken_path = table + ".broken"
            with open(broken_path, "wb") as f:
                f.write(broken)
            try:
                check(broken_path, bytes(data))
            except (AssertionError, subprocess.CalledProcessError):
                pass
            else:
                raise AssertionError("a broken byte went unnoticed by the %s check" % reader)
            print("%s: %s agrees (%d rows)" % (reader, os.path.basename(table), parse_table(data)[0]))
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
