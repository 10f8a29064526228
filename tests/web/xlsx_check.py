#!/usr/bin/env python3
"""Checks a workbook of the page against the values it must hold, as two spreadsheet readers
read it: openpyxl, and LibreOffice headless converting it to CSV.

  xlsx_check.py [--soffice PATH] [--timeout SECONDS] WORKBOOK EXPECTED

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


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--soffice", default=os.environ.get("SOFFICE", "soffice"))
    parser.add_argument("--timeout", type=int, default=600, help="seconds for LibreOffice")
    parser.add_argument("workbook")
    parser.add_argument("expected")
    args = parser.parse_args(argv[1:])
    try:
        names, rows = read_expected(args.expected)
        differences = Differences()
        check_with_openpyxl(args.workbook, names, rows, differences)
        check_with_libreoffice(args.workbook, names, rows, differences, args.soffice,
                               args.timeout)
    except Unusable as error:
        print("xlsx_check.py: %s" % error)
        return 2
    differences.report()
    return 1 if differences.count else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
