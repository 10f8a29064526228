#!/usr/bin/env python3
"""What a completed conversion of a catalogue gives, worked out on its own from the byte layouts
of the catalogue and the table, so that tests can hold the program to something it did not make.

  dbf_model.py CATALOGUE TABLE CONSOLE   writes the table and the console text of the run

Exits 3, writing nothing, for a catalogue whose run does not complete (fewer than two records, a
version tag other than RX200, 65536 records or more).
"""
import struct
import sys

RECORD = 851
HEADER_LENGTH = 32 + 31 * 32 + 1
ROW_LENGTH = 1 + 882

# Name, width, and where the column's bytes come from in a movie record: ("text", offset) for the
# storage of a counted string, ("number", offset), ("series", offset), (table, offset) for a code,
# and the two halves of the sound and colour byte.
COLUMNS = [("TITLE", 50, "text", 791), ("SORT-TITLE", 50, "text", 1), ("DIRECTOR", 20, "text", 52),
           ("SERIES", 18, "series", 72), ("YEAR", 4, "number", 73), ("RUNLEN", 3, "number", 75)]
COLUMNS += [("ACTOR%d" % k, 20, "text", 78 + 21 * (k - 1)) for k in range(1, 11)]
COLUMNS += [("RATING", 5, "rating", 287), ("MPAA-RATNG", 5, "mpaa", 843),
            ("TAPENUMBER", 4, "text", 289), ("COUNTER", 5, "text", 846),
            ("TAPEFORMAT", 5, "format", 842), ("COPY/ORIG", 8, "copy", 841),
            ("FIDELITY", 6, "fidelity", 844), ("COLOR", 9, "colour", 844)]
COLUMNS += [("DESC-LINE%d" % k, 70, "text", 294 + 71 * (k - 1)) for k in range(1, 8)]
assert sum(c[1] for c in COLUMNS) == 882 and len(COLUMNS) == 31

# Code 1 is the empty text of every table; 0xAB is the one-half sign of code page 437.
CODES = {
    "rating": [b"", b"N/R", b"Bomb", b"\xab", b"*", b"* \xab", b"**", b"** \xab", b"***",
               b"*** \xab", b"****"],
    "mpaa": [b"", b"N/R", b"G", b"PG", b"PG-13", b"R", b"X", b"TV"],
    "format": [b"", b"VHS", b"BETA", b"Disc", b"8 MM", b"16 MM", b"32 MM", b"Other"],
    "copy": [b"", b"Original", b"Copy", b"Loaner"],
    "fidelity": [b"", b"Mono", b"Stereo", b"Dolby"],
    "colour": [b"", b"Color", b"B&W", b"Colorized"],
}

# How the console shows bytes 0x00 to 0x1F and 0x7F of a title; the rest are code page 437.
GLYPHS = [0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
          0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
          0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC]


def clamp(code, highest):
    if code == 0:
        return highest
    return 1 if code > highest else code


def column(record, header, kind, offset, width):
    if kind == "text":
        return record[offset:offset + width]
    if kind == "number":
        text = str(struct.unpack_from("<h", record, offset)[0]).encode("ascii")
        return text.rjust(width) if len(text) < width else text[:width]
    if kind == "series":
        entry = 6 + 19 * (clamp(record[offset], 43) - 1)
        return header[entry + 1:entry + 1 + min(header[entry], 18)].ljust(width)
    code = record[offset]
    if kind == "fidelity":
        code &= 0x0F
    elif kind == "colour":
        code >>= 4
    texts = CODES[kind]
    return texts[clamp(code, len(texts)) - 1].ljust(width)


def row(record, header):
    data = b" " + b"".join(column(record, header, kind, offset, width)
                           for _, width, kind, offset in COLUMNS)
    assert len(data) == ROW_LENGTH
    return data


def table(rows):
    head = struct.pack("<BBBBIHH20x", 3, 88, 10, 22, len(rows), HEADER_LENGTH, ROW_LENGTH)
    for name, width, _, _ in COLUMNS:
        head += struct.pack("<11sc4xB15x", name.encode("ascii"), b"C", width)
    return head + b"\x0d" + b"".join(rows) + b"\x1a"


def shown(title):
    return "".join(chr(GLYPHS[b]) if b < 0x20 else "\u2302" if b == 0x7F else
                   bytes([b]).decode("cp437") for b in title).encode("utf-8")


def convert(catalogue):
    """(table, console) of the completed run, or None when the run stops."""
    records = len(catalogue) // RECORD
    if records < 2 or records >= 65536:
        return None
    header = catalogue[RECORD:2 * RECORD]
    if header[0:6] != b"\x05RX200":
        return None
    rows, console = [], b"\r\nBegin File Conversion\r\n\r\n"
    for n in range(2, records):
        record = catalogue[n * RECORD:(n + 1) * RECORD]
        if record[293] == 7 and record[294:301] == b"deleted":
            continue
        # The length byte says how much, up to 255 bytes: past the title into the next fields.
        console += shown(record[1:1 + record[0]]) + b"\r\n"
        rows.append(row(record, header))
    return table(rows), console + b"\r\nFile conversion completed\r\n\r\n"


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        outcome = convert(f.read())
    if outcome is None:
        sys.stderr.write("dbf_model.py: the run on %s does not complete\n" % argv[1])
        return 3
    for path, data in zip(argv[2:], outcome):
        with open(path, "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
