#!/usr/bin/env python3
"""Runs each line of the README's "Opening the table" on the sample's table and compares titles.

  opening_test.py REELOUT SOURCE_DIR

Each reader's line is the fenced block after its `<!-- reader: NAME -->` mark, taken from the
README as it stands and run in a directory of its own beside MOVIE.DBF (the sample converted by
REELOUT), and again beside a table whose titles hold every character of code page 437 past
ASCII (the sample's é reads the same in code page 850, LibreOffice's own guess). Its TITLE column
must be the table's titles: the bytes of each row's field, trailing spaces dropped, decoded as
code page 437. The same line with its code page option taken out must read the second table
otherwise, so each comparison is seen to fail where the option matters.
"""
import csv
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import textwrap

LIMIT = 120  # seconds for any one reader: a hang fails here, naming the reader


def letters_catalogue(source):
    """Record 0, the header and four movies whose titles are code page 437's 0x80-0xFF."""
    sys.path.insert(0, os.path.join(source, "tools"))
    import make_catalogue as mc
    titles = [b"Letters " + bytes(range(b, b + 32)) + b" end" for b in range(0x80, 0x100, 32)]
    movies = [mc.movie(t, title=t) for t in titles]
    return mc.control(2 + len(movies)) + mc.header(["Letters"]) + b"".join(movies)


def titles_in(table):
    count, header_length, row_length = struct.unpack_from("<IHH", table, 4)
    assert table[32:43].split(b"\0")[0] == b"TITLE", "TITLE is not the first column"
    width = table[32 + 16]
    return [table[header_length + r * row_length + 1:][:width].rstrip(b" ").decode("cp437")
            for r in range(count)]


def csv_titles(path, column):
    with open(path, newline="", encoding="utf-8", errors="replace") as f:
        rows = list(csv.reader(f))
    at = [n for n, name in enumerate(rows[0]) if name == column or name.startswith(column + ",")]
    assert len(at) == 1, "%s: no single %s column in %r" % (path, column, rows[0][:3])
    return [row[at[0]].rstrip(" ") for row in rows[1:]]


PYTHON_TITLES = {
    "dbfread": "print('\\n'.join(movie['TITLE'] for movie in movies))",
    "pandas": "print('\\n'.join(movies['TITLE']))",
}


def run(reader, block, work):
    """The titles the block reads, or None when the reader fails."""
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", HOME=work)
    if reader in PYTHON_TITLES:
        command = ["/usr/bin/python3", "-c", block + "\n" + PYTHON_TITLES[reader]]
    elif reader == "r":
        command = ["Rscript", "-e", block + "\nwriteLines(movies$TITLE)"]
    else:
        command = ["sh", "-c", block]
    try:
        done = subprocess.run(command, cwd=work, env=env, capture_output=True, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        sys.exit("%s: no end within %d s" % (reader, LIMIT))
    if done.returncode != 0:
        return None
    if reader in PYTHON_TITLES or reader == "r":
        return done.stdout.decode("utf-8", "replace").splitlines()
    written = [n for n in os.listdir(work) if n.endswith(".csv")]
    assert len(written) == 1, "%s wrote %r, not one CSV" % (reader, written)
    return csv_titles(os.path.join(work, written[0]), "TITLE")


# What each line says to read code page 437; taken out, the reader must read the titles otherwise.
CODE_PAGE_OPTION = {
    "dbfread": ', encoding="cp437"',
    "pandas": ', encoding="cp437"',
    "gdal": " -oo ENCODING=CP437",
    "libreoffice": " --infilter=dBase:3",
    "r": ' from = "CP437",',
}


def main():
    reelout, source = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = readme.split("\n## Opening the table\n", 1)[1].split("\n## ", 1)[0]
    blocks = {name: textwrap.dedent(block) for name, block in re.findall(
        r"<!-- reader: (\w+) -->\n *```\w*\n(.*?)\n *```", section, re.S)}
    assert sorted(blocks) == sorted(CODE_PAGE_OPTION), "readers in the README: %r" % sorted(blocks)

    top = tempfile.mkdtemp(prefix="reelout-opening-")
    try:
        shutil.copy(os.path.join(source, "examples", "MOVIE.DAT"), os.path.join(top, "sample.DAT"))
        with open(os.path.join(top, "letters.DAT"), "wb") as f:
            f.write(letters_catalogue(source))
        tables = {}
        for table in ("sample", "letters"):
            subprocess.run([reelout, table + ".DAT", table + ".DBF"], cwd=top, check=True,
                           stdout=subprocess.DEVNULL, timeout=LIMIT)
            with open(os.path.join(top, table + ".DBF"), "rb") as f:
                tables[table] = titles_in(f.read())
        assert any(ord(c) > 127 for t in tables["sample"] for c in t), "no title past ASCII"
        failures = []
        for reader, block in sorted(blocks.items()):
            option = CODE_PAGE_OPTION[reader]
            assert block.count(option) == 1, "%s: the line does not hold %r once" % (reader, option)
            runs = [("sample", block, True), ("letters", block, True),
                    ("letters", block.replace(option, "", 1), False)]
            for table, text, wanted in runs:
                name = "%s on the %s%s" % (reader, table,
                                           "" if wanted else " without " + option.strip(" ,"))
                work = os.path.join(top, "%s-%s-%d" % (reader, table, wanted))
                os.mkdir(work)
                shutil.copy(os.path.join(top, table + ".DBF"), os.path.join(work, "MOVIE.DBF"))
                titles = run(reader, text, work)
                expected = tables[table]
                right = titles == expected
                if right != wanted:
                    wrong = titles and [(t, e) for t, e in zip(titles, expected) if t != e][:2]
                    failures.append("%s: read %r" % (name, wrong or titles))
                print("%s: %s" % (name, "every title right" if right else
                                  "failed" if titles is None else "titles read otherwise"))
        if failures:
            sys.exit("\n".join(failures))
    finally:
        shutil.rmtree(top)


if __name__ == "__main__":
    main()
