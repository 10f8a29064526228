#!/usr/bin/env python3
"""Writes a catalogue whose texts hold what a spreadsheet or an XML file gets wrong: every byte
value, leading zeros and spaces, 1/2, =1+1, quotes, <, > and &, a literal _x0041_ (and _x0041
before a control, _x1, _xZZ_), NA.

  spreadsheet_catalogue.py OUT
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import make_catalogue as mc  # noqa: E402


def main(argv):
    every = bytes(range(256))
    movies = []
    # Every byte value in the sort title, the title and a description line, 50 or 70 at a time.
    for start in range(0, 256, 50):
        movies.append(mc.movie(every[start:start + 50], title=every[start:start + 50][::-1],
                               description=[every[start:start + 70]], tape=b"007",
                               counter=b"0012"))
    movies += [
        mc.movie("1/2", director="=1+1", tape="0001", counter="00000",
                 actors=['"quoted"', "say \"hi\"", "<b>bold</b>", "A & B", "x > y"]),
        mc.movie("  two leading spaces", director="_x0041_", tape=" 42", counter="  007",
                 actors=["NA", "a;b;c", "1,5", "-3", "+44 20", "1e5", "TRUE", "12:30",
                         "2024-01-02", "@sum"]),
        mc.movie("\r\nline\rends\n", description=["tab\there", "CR\rLF\nCRLF\r\nend"]),
        # Texts that only look like the workbook's escape, which no reader decodes, beside ones
        # a reader would decode unless marked: the literal one, and one before a control.
        mc.movie("_x1", director="_xZZ_", actors=["_x0041_", "_x0041\x01", "_X0041_", "_x4_",
                                                  "a_x", "_x12345_"]),
    ]
    data = mc.control(len(movies) + 2) + mc.header(["0012", "=A1", "<&>"]) + b"".join(movies)
    with open(argv[1], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
