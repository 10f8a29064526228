#!/usr/bin/env python3
"""Checks a workbook of the page against the values it must hold, as two spreadsheet readers
read it: openpyxl, LibreOffice headless converting it to CSV, Gnumeric's ssconvert converting it
to CSV, and R's readxl.

  xlsx_check.py [--soffice PATH] [--ssconvert PATH] [--rscript PATH] [--timeout SECONDS]
                WORKBOOK EXPECTED

EXPECTED is the page's CSV (UTF-8, a byte-order mark or none, a header of the column names) or a
JSON file {"columns": [...], "rows": [[...], ...]}. The workbook must be a sound zip holding one
sheet whose first row is the column names, bold, frozen below (the pane's first cell A2), then
one row per expected row, every value a text cell equal to the expected one (an empty value: no
cell); LibreOffice's CSV of it must give back the same values. Prints nothing and exits 0 when all
holds; otherwise one line per difference (at most a few dozen) and exit 1; exit 2 when the
workbook or a reader cannot be used at all.
"""
import argparse
import csv
import io
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile
from pathlib import Path

import openpyxl
import openpyxl.reader.excel
from openpyxl.cell.text import Text
from openpyxl.utils import get_column_letter
from openpyxl.worksheet.views import SheetViewList

MAIN_NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
# LibreOffice's own filter name; 44, 34, 76: comma, double quote, UTF-8.
CSV_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76"
MOST_SHOWN = 30
# The workbook's escape of a character, read as the format says: left to right, "_x005F_" an
# underscore.
ESCAPE = re.compile("_x([0-9A-Fa-f]{4})_")
LINE_END = re.compile("\r\n|\n\r|\r|\n")


# What the workbook writes as an escape: the C0 controls but tab, LF and CR; U+FFFE, U+FFFF; a
# surrogate (Python holds a lone one only). A text with one of these, or with "_x" and one to four
# hex digits before "_" or before one of these, needs an escape in the workbook.
ESCAPED = "[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff\ud800-\udfff]"
NEEDS_ESCAPE = re.compile(ESCAPED + "|_x[0-9A-Fa-f]{1,4}(?:_|" + ESCAPED + ")")
# Column widths: the longest text in UTF-16 units (the header's with room for bold), one more,
# between these.
MIN_WIDTH, MAX_WIDTH, BOLD_ROOM = 4, 60, 2
SURROGATE = re.compile("[\ud800-\udfff]")
BLANK = re.compile("[ \t\n]*")


def units(text):
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def decode(text):
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), text)


def read_shared_strings(xml_source):
    """openpyxl's reading of the shared strings, but whole: it drops each "x005F_" instead of
    reading the escapes, which turns a text "_x0041_" (written "_x005F_x0041_") into "A"."""
    strings = []
    for _, node in ElementTree.iterparse(xml_source):
        if node.tag == MAIN_NS + "si":
            strings.append(decode(Text.from_tree(node).content))
            node.clear()
    return strings


openpyxl.reader.excel.read_string_table = read_shared_strings


class Differences:
    def __init__(self):
        self.lines = []
        self.count = 0

    def add(self, line):
        self.count += 1
        if self.count <= MOST_SHOWN:
            self.lines.append(line)

    def report(self):
        for line in self.lines:
            print(line)
        if self.count > MOST_SHOWN:
            print("... and %d more differences" % (self.count - MOST_SHOWN))


class Unusable(Exception):
    pass


def read_expected(path):
    if path.endswith(".json"):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        return data["columns"], data["rows"]
    with open(path, encoding="utf-8-sig", newline="") as f:
        table = list(csv.reader(f))
    if not table:
        raise Unusable("%s holds no header" % path)
    return table[0], table[1:]


def cell_name(row, column, names):
    where = "%s%d" % (get_column_letter(column + 1), row + 1)
    if column < len(names):
        where += " (%s)" % names[column]
    return where


def compare_grid(reader, got, names, rows, differences, same=lambda value: value):
    """got: the rows the reader shows, header first. Rows and columns past the expected ones must
    be empty, as must trailing ones the reader left out."""
    expected = [names] + rows
    width = max([len(names)] + [len(row) for row in got])
    for r in range(max(len(got), len(expected))):
        got_row = got[r] if r < len(got) else []
        want_row = expected[r] if r < len(expected) else []
        for c in range(width):
            value = got_row[c] if c < len(got_row) else ""
            want = same(want_row[c]) if c < len(want_row) else ""
            if value != want:
                differences.add("%s: %s reads %r, expected %r" % (
                    cell_name(r, c, names), reader, value, want))


def sheet_view(workbook_path, sheet_part):
    """The first sheet's view, by openpyxl's own reading of its sheetViews element."""
    with zipfile.ZipFile(workbook_path) as archive, archive.open(sheet_part) as sheet:
        for _, element in ElementTree.iterparse(sheet):
            if element.tag == MAIN_NS + "sheetViews":
                views = SheetViewList.from_tree(element).sheetView
                return views[0] if views else None
            if element.tag == MAIN_NS + "sheetData":
                return None
    return None


def check_with_openpyxl(path, names, rows, differences):
    try:
        with zipfile.ZipFile(path) as archive:
            broken = archive.testzip()
            if broken is not None:
                raise Unusable("the zip entry %s does not match its CRC" % broken)
    except zipfile.BadZipFile as error:
        raise Unusable("not a zip file: %s" % error)
    # Read-only: a workbook of 65535 rows loads in a third of the time, the cells all the same.
    book = openpyxl.load_workbook(path, read_only=True)
    if len(book.worksheets) != 1:
        differences.add("the workbook holds %d sheets: %s" % (len(book.worksheets),
                                                            book.sheetnames))
    sheet = book.worksheets[0]
    dimension = "A1:%s%d" % (get_column_letter(len(names)), len(rows) + 1)
    if sheet.calculate_dimension() != dimension:
        differences.add("the sheet's dimension is %s, expected %s" % (
            sheet.calculate_dimension(), dimension))
    # Every cell there is, not only those inside the stated dimension.
    sheet.reset_dimensions()
    got = []
    for r, row in enumerate(sheet.iter_rows()):
        values = []
        for c, cell in enumerate(row):
            if cell.value is None:
                values.append("")
                continue
            if cell.data_type != "s":
                differences.add("%s: a cell of type %r, not text: %r" % (
                    cell_name(r, c, names), cell.data_type, cell.value))
            values.append(str(cell.value))
            if r == 0 and not cell.font.b:
                differences.add("%s: the header is not bold" % cell_name(r, c, names))
            if r > 0 and cell.font.b:
                differences.add("%s: bold, as only the header is" % cell_name(r, c, names))
        got.append(values)
    book.close()
    compare_grid("openpyxl", got, names, rows, differences)

    view = sheet_view(path, "xl/worksheets/sheet1.xml")
    pane = view.pane if view is not None else None
    frozen = (pane is not None and pane.state == "frozen" and pane.topLeftCell == "A2" and
              pane.ySplit == 1 and not pane.xSplit)
    if not frozen:
        differences.add("the header is not frozen below row 1: the pane is %r" % (
            dict(pane) if pane is not None else None))


def column_widths(workbook_path, sheet_part):
    """Each <col> element before the sheet's data: (min, max, width)."""
    widths = []
    with zipfile.ZipFile(workbook_path) as archive, archive.open(sheet_part) as sheet:
        for _, element in ElementTree.iterparse(sheet):
            if element.tag == MAIN_NS + "col":
                widths.append((int(element.get("min")), int(element.get("max")),
                               float(element.get("width"))))
            if element.tag == MAIN_NS + "sheetData":
                break
    return widths


def check_widths(path, names, rows, differences):
    want = []
    for c, name in enumerate(names):
        longest = max([units(name) + BOLD_ROOM] + [units(row[c]) for row in rows])
        want.append((c + 1, c + 1, float(min(MAX_WIDTH, max(MIN_WIDTH, longest + 1)))))
    got = column_widths(path, "xl/worksheets/sheet1.xml")
    if got != want:
        for c in range(max(len(got), len(want))):
            g = got[c] if c < len(got) else None
            w = want[c] if c < len(want) else None
            if g != w:
                differences.add("column %d: the width is %r, its rule gives %r" % (c + 1, g, w))


def as_libreoffice_holds(value):
    """A text with an LF in it LibreOffice holds as lines: each line end in it (CR LF, LF CR, a
    lone CR or LF, read left to right) becomes one LF. A text without an LF keeps its CRs."""
    return LINE_END.sub("\n", value) if "\n" in value else value


def check_with_libreoffice(path, names, rows, differences, soffice, timeout):
    with tempfile.TemporaryDirectory(prefix="xlsx-check-") as work:
        work = Path(work)
        book = work / "book.xlsx"
        book.write_bytes(Path(path).read_bytes())
        # A profile of its own, so that runs side by side do not share one; its caches here too.
        env = dict(os.environ, HOME=str(work), XDG_CONFIG_HOME=str(work / "config"),
                   XDG_CACHE_HOME=str(work / "cache"))
        command = [soffice, "-env:UserInstallation=" + (work / "profile").as_uri(), "--headless",
                   "--norestore", "--nolockcheck", "--convert-to", CSV_FILTER,
                   "--outdir", str(work / "out"), str(book)]
        try:
            process = subprocess.Popen(command, env=env, cwd=work, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       start_new_session=True)
        except OSError as error:
            raise Unusable("cannot start LibreOffice (%s): %s" % (soffice, error))
        try:
            said, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            raise Unusable("LibreOffice took more than %d s to convert the workbook" % timeout)
        finally:
            # soffice.bin may outlive the script that started it.
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        written = work / "out" / "book.csv"
        if not written.exists():
            raise Unusable("LibreOffice wrote no CSV (status %d): %s" % (
                process.returncode, said.decode("utf-8", "replace").strip()))
        with open(written, encoding="utf-8", newline="") as f:
            got = list(csv.reader(f))
    compare_grid("LibreOffice", got, names, rows, differences, same=as_libreoffice_holds)


def run_reader(what, command, work, timeout):
    env = dict(os.environ, HOME=str(work), XDG_CONFIG_HOME=str(work / "config"),
               XDG_CACHE_HOME=str(work / "cache"))
    try:
        process = subprocess.Popen(command, env=env, cwd=work, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
    except OSError as error:
        raise Unusable("cannot start %s (%s): %s" % (what, command[0], error))
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise Unusable("%s took more than %d s to read the workbook" % (what, timeout))
    if process.returncode != 0:
        raise Unusable("%s failed (status %d): %s" % (what, process.returncode,
                                                      err.decode("utf-8", "replace").strip()))
    return out


def as_gnumeric_holds(value):
    """Gnumeric decodes no escape: a text that needs one is excepted (None)."""
    return None if NEEDS_ESCAPE.search(value) else value


def compare_excepting(got, names, rows, same):
    """got, with each cell whose expected value maps to None taken as read right."""
    expected = [names] + rows
    for r in range(min(len(got), len(expected))):
        for c in range(min(len(got[r]), len(expected[r]))):
            if same(expected[r][c]) is None:
                got[r][c] = expected[r][c]
    return got


def check_with_gnumeric(path, names, rows, differences, ssconvert, timeout):
    with tempfile.TemporaryDirectory(prefix="xlsx-check-") as work:
        work = Path(work)
        book = work / "book.xlsx"
        book.write_bytes(Path(path).read_bytes())
        # Every value quoted: its CSV writer leaves a value with a lone CR unquoted otherwise.
        run_reader("Gnumeric", [ssconvert, "--export-type=Gnumeric_stf:stf_assistant", "-O",
                                "separator=, quoting-mode=always format=raw eol=unix",
                                str(book), str(work / "book.csv")], work, timeout)
        with open(work / "book.csv", encoding="utf-8", newline="") as f:
            got = list(csv.reader(f))
    got = compare_excepting(got, names, rows, as_gnumeric_holds)
    compare_grid("Gnumeric", got, names, rows, differences)


# Each cell's UTF-8 as hex, "NA" for none: no quoting of R's own to read back.
READXL = """
args <- commandArgs(trailingOnly = TRUE)
sheet <- readxl::read_xlsx(args[1], col_names = FALSE, col_types = "text", trim_ws = FALSE,
                           na = character(0), .name_repair = "minimal")
for (r in seq_len(nrow(sheet))) {
  cells <- vapply(seq_len(ncol(sheet)), function(c) {
    v <- sheet[[c]][r]
    if (is.na(v)) "NA" else paste(as.character(charToRaw(enc2utf8(v))), collapse = "")
  }, "")
  cat(paste(cells, collapse = ","), "\n", sep = "")
}
"""


def as_readxl_holds(value):
    """A text of spaces, tabs and LFs only readxl reads as none (one with a CR, written as a
    character reference, it keeps); R holds no NUL in a string: readxl drops it."""
    return "" if BLANK.fullmatch(value) else value.replace("\x00", "")


def check_with_readxl(path, names, rows, differences, rscript, timeout):
    # readxl stops at the escape of a lone surrogate ("invalid Unicode point"): such a workbook is
    # left to the others (the page writes none: code page 437 holds no surrogate).
    if any(SURROGATE.search(value) for row in [names] + rows for value in row):
        return
    with tempfile.TemporaryDirectory(prefix="xlsx-check-") as work:
        work = Path(work)
        (work / "read.R").write_text(READXL)
        out = run_reader("readxl", [rscript, "--vanilla", str(work / "read.R"), str(path)],
                         work, timeout)
    got = []
    for line in out.decode("ascii").splitlines():
        got.append(["" if cell in ("NA", "") else bytes.fromhex(cell).decode("utf-8")
                    for cell in line.split(",")])
    compare_grid("readxl", got, names, rows, differences, same=as_readxl_holds)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--soffice", default=os.environ.get("SOFFICE", "soffice"))
    parser.add_argument("--ssconvert", default=os.environ.get("SSCONVERT", "ssconvert"))
    parser.add_argument("--rscript", default=os.environ.get("RSCRIPT", "Rscript"))
    parser.add_argument("--timeout", type=int, default=600, help="seconds for each reader")
    parser.add_argument("workbook")
    parser.add_argument("expected")
    args = parser.parse_args(argv[1:])
    try:
        names, rows = read_expected(args.expected)
        differences = Differences()
        check_with_openpyxl(args.workbook, names, rows, differences)
        check_widths(args.workbook, names, rows, differences)
        check_with_libreoffice(args.workbook, names, rows, differences, args.soffice,
                               args.timeout)
        check_with_gnumeric(args.workbook, names, rows, differences, args.ssconvert,
                            args.timeout)
        check_with_readxl(args.workbook, names, rows, differences, args.rscript, args.timeout)
    except Unusable as error:
        print("xlsx_check.py: %s" % error)
        return 2
    differences.report()
    return 1 if differences.count else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
