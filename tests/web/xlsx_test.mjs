// The workbook builder (web/xlsx.js) in node: its workbooks read back by openpyxl and by
// LibreOffice through xlsx_check.py, every value as given and in a text cell, the header bold and
// frozen; the zip taken apart here on its own, every entry's CRC and sizes checked against zlib's.
//
// Needs Debian's python3 with openpyxl, and LibreOffice's soffice on PATH or named by SOFFICE
// (tools/install-deps web). Writes only inside a directory of its own under TMPDIR.
//
//   node --test tests/web/xlsx_test.mjs
import assert from "node:assert/strict";
import {spawnSync} from "node:child_process";
import fs from "node:fs";
import {createRequire} from "node:module";
import os from "node:os";
import path from "node:path";
import {after, test} from "node:test";
import {fileURLToPath} from "node:url";
import vm from "node:vm";
import zlib from "node:zlib";

const SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const BUILDER = path.join(SOURCE, "web", "xlsx.js");
const CHECKER = path.join(SOURCE, "tests", "web", "xlsx_check.py");
// Debian's interpreter: openpyxl is Debian's package.
const PYTHON = "/usr/bin/python3";
// The native program, to convert the catalogues make_catalogue.py makes (make check-web names it).
const NATIVE = process.env.REELOUT_NATIVE;
// The zip library the page bundles (make web-node installs it; REELOUT_ZIP_LIBRARY names its
// bundle), given to the builder as the page gives it: as the name zipJs.
const require = createRequire(import.meta.url);
const ZIP_LIBRARY = process.env.REELOUT_ZIP_LIBRARY;
assert.ok(ZIP_LIBRARY, "REELOUT_ZIP_LIBRARY names zip.js's bundle (make check-web sets it)");
// The library as assemble.py wraps it for the worker's script.
const LIBRARY_SCRIPT = (() => {
  const done = spawnSync(PYTHON, ["-B", "-c", "import sys; sys.path.insert(0, sys.argv[1]); " +
                                  "import assemble; sys.stdout.write(assemble.library_script(" +
                                  "open(sys.argv[2], encoding='utf-8').read()))",
                                  path.join(SOURCE, "web"), ZIP_LIBRARY],
                         {encoding: "utf8", maxBuffer: 1 << 26});
  assert.equal(done.status, 0, done.stderr);
  return done.stdout;
})();
globalThis.zipJs = vm.runInThisContext(`${LIBRARY_SCRIPT}\nzipJs`);
const {buildWorkbook} = require(BUILDER);

const work = fs.mkdtempSync(path.join(os.tmpdir(), "xlsx-test-"));
after(() => fs.rmSync(work, {recursive: true, force: true}));

// The table's 31 column names, from the descriptors of the golden table.
const NAMES = [];
const WIDTHS = [];
{
  const table = fs.readFileSync(path.join(SOURCE, "tests", "golden", "MOVIE.DBF"));
  for (let at = 32; table[at] !== 0x0d; at += 32) {
    const name = table.subarray(at, at + 11);
    NAMES.push(name.subarray(0, name.indexOf(0)).toString("latin1"));
    WIDTHS.push(table[at + 16]);
  }
  assert.equal(NAMES.length, 31);
}

// --- values as the page gives them ------------------------------------------------------------

// A reader of code page 437 takes 0x00-0x7F as ASCII; these are 0x80-0xFF.
const CP437_HIGH =
    "\u00C7\u00FC\u00E9\u00E2\u00E4\u00E0\u00E5\u00E7\u00EA\u00EB\u00E8\u00EF\u00EE\u00EC" +
    "\u00C4\u00C5\u00C9\u00E6\u00C6\u00F4\u00F6\u00F2\u00FB\u00F9\u00FF\u00D6\u00DC\u00A2" +
    "\u00A3\u00A5\u20A7\u0192\u00E1\u00ED\u00F3\u00FA\u00F1\u00D1\u00AA\u00BA\u00BF\u2310" +
    "\u00AC\u00BD\u00BC\u00A1\u00AB\u00BB\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556" +
    "\u2555\u2563\u2551\u2557\u255D\u255C\u255B\u2510\u2514\u2534\u252C\u251C\u2500\u253C" +
    "\u255E\u255F\u255A\u2554\u2569\u2566\u2560\u2550\u256C\u2567\u2568\u2564\u2565\u2559" +
    "\u2558\u2552\u2553\u256B\u256A\u2518\u250C\u2588\u2584\u258C\u2590\u2580\u03B1\u00DF" +
    "\u0393\u03C0\u03A3\u03C3\u00B5\u03C4\u03A6\u0398\u03A9\u03B4\u221E\u03C6\u03B5\u2229" +
    "\u2261\u00B1\u2265\u2264\u2320\u2321\u00F7\u2248\u00B0\u2219\u00B7\u221A\u207F\u00B2" +
    "\u25A0\u00A0";

assert.equal(CP437_HIGH.length, 128);

// A column's bytes as the page's CSV holds them: decoded, trailing spaces and NULs dropped.
function pageValue(bytes) {
  let end = bytes.length;
  while (end > 0 && (bytes[end - 1] === 0x20 || bytes[end - 1] === 0x00)) end--;
  let text = "";
  for (let i = 0; i < end; i++) {
    text += bytes[i] < 0x80 ? String.fromCharCode(bytes[i]) : CP437_HIGH[bytes[i] - 0x80];
  }
  return text;
}

// The values in rows of 31, in order; the last row filled up with empty values.
function rowsOf(values) {
  const rows = [];
  for (let at = 0; at < values.length; at += NAMES.length) {
    const row = values.slice(at, at + NAMES.length);
    while (row.length < NAMES.length) row.push("");
    rows.push(row);
  }
  return rows;
}

const everyByte = Uint8Array.from({length: 256}, (_, b) => b);

// A small pseudo-random generator, so that a failure can be run again as it was.
function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Rows like those of the page's 65535-record benchmark catalogue: every column random bytes of a
// random length up to its width, as the page decodes them (controls, markup, CR and LF among them).
function randomRows(count, seed) {
  const random = generator(seed);
  const rows = [];
  for (let r = 0; r < count; r++) {
    rows.push(WIDTHS.map((width) => {
      const bytes = new Uint8Array(Math.floor(random() * (width + 1)));
      for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(random() * 256);
      return pageValue(bytes);
    }));
  }
  return rows;
}

// --- the zip, taken apart here ------------------------------------------------------------------

// The entries in file order, each with its fields as both headers give them and its data inflated;
// fails unless the central directory, the local headers and the data agree.
function readZip(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const u16 = (at) => view.getUint16(at, true);
  const u32 = (at) => view.getUint32(at, true);
  const end = bytes.length - 22;
  assert.equal(u32(end), 0x06054b50, "the end record closes the file, with no comment");
  const count = u16(end + 10);
  assert.equal(u16(end + 8), count, "entries on this disk and in all");
  const centralOffset = u32(end + 16);
  assert.equal(centralOffset + u32(end + 12), end, "the central directory ends at the end record");
  const entries = [];
  let at = centralOffset;
  let next = 0;  // where the next local header must start
  for (let i = 0; i < count; i++) {
    assert.equal(u32(at), 0x02014b50, `central header ${i}`);
    const nameLength = u16(at + 28);
    const entry = {
      method: u16(at + 10), flags: u16(at + 8), time: u16(at + 12), date: u16(at + 14),
      crc: u32(at + 16), compressedSize: u32(at + 20), size: u32(at + 24),
      name: Buffer.from(bytes.subarray(at + 46, at + 46 + nameLength)).toString("latin1"),
      offset: u32(at + 42),
    };
    assert.equal(entry.offset, next, `${entry.name} follows the entry before it`);
    const local = entry.offset;
    assert.equal(u32(local), 0x04034b50, `${entry.name}'s local header`);
    assert.deepEqual(
        [u16(local + 6), u16(local + 8), u16(local + 10), u16(local + 12), u32(local + 14),
         u32(local + 18), u32(local + 22)],
        [entry.flags, entry.method, entry.time, entry.date, entry.crc, entry.compressedSize,
         entry.size],
        `${entry.name}: the local header as the central one`);
    const start = local + 30 + u16(local + 26) + u16(local + 28);
    entry.data = zlib.inflateRawSync(bytes.subarray(start, start + entry.compressedSize));
    assert.equal(entry.data.length, entry.size, `${entry.name}'s size`);
    assert.equal(zlib.crc32(entry.data), entry.crc, `${entry.name}'s CRC-32`);
    next = start + entry.compressedSize;
    at += 46 + nameLength + u16(at + 30) + u16(at + 32);
    entries.push(entry);
  }
  assert.equal(next, centralOffset, "the central directory follows the last entry");
  return entries;
}

const partOf = (bytes, name) => readZip(bytes).find((e) => e.name === name).data.toString("utf8");
const sheetOf = (bytes) => partOf(bytes, "xl/worksheets/sheet1.xml");
const stringsOf = (bytes) => partOf(bytes, "xl/sharedStrings.xml");

// --- the readers ------------------------------------------------------------------------------

let fileNumber = 0;

// The values as the page's CSV holds them: a byte-order mark, CR LF, RFC 4180 quoting.
function pageCsv(names, rows) {
  const quoted = (v) => (/[",\r\n]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v);
  return "\ufeff" + [names, ...rows].map((row) => row.map(quoted).join(",") + "\r\n").join("");
}

// Writes the workbook and the values it must hold (as JSON, or as the page's CSV with the option
// "csv"); returns xlsx_check.py's outcome.
function check(bytes, names, rows, ...options) {
  const base = path.join(work, String(++fileNumber));
  const asCsv = options[0] === "csv";
  if (asCsv) options.shift();
  const expected = `${base}.${asCsv ? "csv" : "json"}`;
  fs.writeFileSync(`${base}.xlsx`, bytes);
  fs.writeFileSync(expected, asCsv ? pageCsv(names, rows) : JSON.stringify({columns: names, rows}));
  const done = spawnSync(PYTHON, [CHECKER, ...options, `${base}.xlsx`, expected],
                         {encoding: "utf8", env: {...process.env, TMPDIR: work},
                          timeout: 15 * 60 * 1000, maxBuffer: 1 << 24});
  assert.equal(done.error, undefined, `xlsx_check.py: ${done.error}`);
  fs.rmSync(`${base}.xlsx`);
  fs.rmSync(expected);
  return done;
}

function assertReadBack(bytes, names, rows, ...options) {
  const done = check(bytes, names, rows, ...options);
  assert.equal(done.status, 0, `xlsx_check.py:\n${done.stdout}${done.stderr}`);
  assert.equal(done.stdout + done.stderr, "", "xlsx_check.py prints nothing when all holds");
}

// --- the cases --------------------------------------------------------------------------------

const CASES = [
  {title: "every byte value, as the page decodes it",
   values: [pageValue(everyByte), pageValue(everyByte.slice().reverse()),
            ...[...everyByte].map((b) => pageValue(Uint8Array.of(0x61, b, 0x62))),
            ...[...everyByte].map((b) => pageValue(Uint8Array.of(b)))]},
  {title: "numbers, dates, formulas and words a spreadsheet would convert",
   values: ["007", "0001", "00000", "0012", "00120", " 98", "1/2", "=1+1", "-1", "+1", "1e5",
            "1E5", "3.14", "1,5", "50%", "$5", "(1)", "0x1F", "12:30", "2024-01-31", "TRUE",
            "FALSE", "NA", "N/A", "#N/A", "NaN", "Infinity", "@SUM(A1)", "'007", "=A1&\"x\"",
            "-", "="]},
  {title: "markup and quotes",
   values: ["\"", "\"quoted\"", "'", "<", ">", "&", "]]>", "<t>x</t>", "&amp;", "&#13;",
            "<![CDATA[x]]>", "<?xml ?>", "a \"b\" <c> & 'd'", "B&W"]},
  {title: "texts that look like the workbook's own escape",
   values: ["_x0041_", "_x005F_", "_x005F_x0041_", "_x00e9_", "_x000D_", "_X0041_", "__x0041__",
            "_x0041_x0042_", "_x0041__x0042_", "_x004_", "_x04_", "_x4_", "_x5F_", "_x1f_",
            "_x0_", "_x_", "_x00411_", "_x004G_", "x0041_", "_x0041", "_", "_xylophone",
            // before a control, whose own escape would end what they begin
            "_x0041\x01", "_xB\x01", "_x0\x1d", "a_x004\x1fb", "_x0041\ufffe", "_x1\x01",
            "_x0041\ud83d\ude00",
            // no reader decodes these, so they stay as they are
            "_x1", "_xZZ_", "_x", "x_x", "_x0041", "_x12345_", "_X1_", "_X0041\x01"]},
  {title: "line breaks and tabs",
   values: ["\r", "\n", "\r\n", "\n\r", "a\rb", "a\nb", "a\r\nb", "a\r\n\r\nb", "a\r\rb", "x\r",
            "\rx", "a\r\n\rb", "a\n\r\nb", "a\rb\nc", "\n\r\n\r", "\t", "a\tb", "\tlead",
            "trail\t"]},
  {title: "spaces at either end and inside",
   values: [" lead", "trail ", "  both  ", " ", "   ", "a  b", "\u00a0nbsp\u00a0"]},
  {title: "characters XML cannot hold",
   values: ["\x00", "a\x00b", "\x01", "\x08\x0b\x0c\x0e", "\x1f", "\x1b[31mred\x1b[0m",
            "\x7f", "\ufffe", "\uffff", "a\ufffeb\uffffc", "\x01_x0041_\x02"]},
  {title: "beyond code page 437", values: ["\u20ac", "\ud83d\ude00", "\u65e5\u672c", "e\u0301"]},
  {title: "empty rows among full ones",
   rows: [NAMES.map(() => ""), NAMES.map((n) => n.toLowerCase()), NAMES.map(() => ""),
          NAMES.map((_, c) => (c === NAMES.length - 1 ? "last" : ""))]},
  {title: "no rows", rows: []},
  // Far more than one piece of the sheet's XML: 31 x 32767 characters, most of them escaped.
  {title: "a row of the longest texts a cell holds",
   rows: [NAMES.map((_, c) => "\x01_x&\r\n<".repeat(5462).slice(c, c + 32767))]},
];

for (const c of CASES) {
  test(`read back: ${c.title}`, {timeout: 180000}, async () => {
    const rows = c.rows || rowsOf(c.values);
    const bytes = await buildWorkbook(NAMES, rows);
    readZip(bytes);
    assertReadBack(bytes, NAMES, rows);
  });
}

test("read back against the page's CSV", {timeout: 180000}, async () => {
  const rows = rowsOf(["007", "a,b", "\"q\"", "a\r\nb", "a\x00b", "\x01", " 98", "=1+1", "_x0041_",
                       pageValue(everyByte)]);
  assertReadBack(await buildWorkbook(NAMES, rows), NAMES, rows, "csv");
});

test("read back: 3000 rows of random catalogue text", {timeout: 10 * 60 * 1000}, async () => {
  const rows = randomRows(3000, 1);
  const bytes = await buildWorkbook(NAMES, rows);
  readZip(bytes);
  assertReadBack(bytes, NAMES, rows);
});

// The rows of a catalogue make_catalogue.py makes, converted by the native program, as the page
// decodes them.
function catalogueRows(kind, count) {
  const dir = fs.mkdtempSync(path.join(work, `${kind}-`));
  const made = spawnSync("python3", [path.join(SOURCE, "tools", "make_catalogue.py"), kind,
                                     String(count), "1", path.join(dir, "MOVIE.DAT")]);
  assert.equal(made.status, 0, String(made.stderr));
  const run = spawnSync(NATIVE, ["MOVIE.DAT", "MOVIE.DBF"], {cwd: dir});
  assert.equal(run.status, 0, String(run.stdout));
  const table = fs.readFileSync(path.join(dir, "MOVIE.DBF"));
  fs.rmSync(dir, {recursive: true});
  const headerLength = table.readUInt16LE(8);
  const rowLength = table.readUInt16LE(10);
  const rows = [];
  for (let r = 0; r < table.readUInt32LE(4); r++) {
    let at = headerLength + r * rowLength + 1;
    rows.push(WIDTHS.map((width) => pageValue(table.subarray(at, (at += width)))));
  }
  return rows;
}

test("read back: a catalogue of 3000 real-looking records", {timeout: 10 * 60 * 1000,
                                                            skip: !NATIVE && "no REELOUT_NATIVE"},
     async () => {
  const rows = catalogueRows("real", 3000);
  const bytes = await buildWorkbook(NAMES, rows);
  assertReadBack(bytes, NAMES, rows);
  // Titles, names and codes repeat: each distinct text is one item.
  const strings = stringsOf(bytes);
  const texts = [NAMES, ...rows].flat().filter((v) => v !== "");
  const distinct = new Set(texts).size;
  assert.ok(distinct < texts.length / 2, `${distinct} distinct texts of ${texts.length}`);
  assert.match(strings, new RegExp(`<sst [^>]*count="${texts.length}" uniqueCount="${distinct}">`));
  assert.equal(strings.split("<si>").length - 1, distinct);
});

// --- what the readers do not show -------------------------------------------------------------

test("the zip: the parts a spreadsheet needs, deflated, with one fixed time", async () => {
  const rows = rowsOf(["007", "a\r\nb"]);
  const bytes = await buildWorkbook(NAMES, rows);
  const entries = readZip(bytes);
  assert.deepEqual(entries.map((e) => e.name),
                   ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                    "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml",
                    "xl/sharedStrings.xml"]);
  for (const e of entries) {
    assert.equal(e.method, 8, `${e.name} is deflated`);
    // Bits 1 and 2 tell the level; no data descriptor, no encryption, nothing else.
    assert.equal(e.flags & ~6, 0, `${e.name}: no data descriptor, no other flag`);
    // 1980-01-01 00:00 in MS-DOS form
    assert.deepEqual([e.date, e.time], [(1 << 5) | 1, 0], `${e.name}'s time`);
  }
  const again = await buildWorkbook(NAMES, rows.map((row) => [...row]));
  assert.ok(Buffer.from(bytes).equals(Buffer.from(again)), "the same rows give the same bytes");
});

test("lone surrogates and U+FFFE get the escape; a pair is one character", async () => {
  const rows = rowsOf(["a\ud800b", "\udc00", "x\ud83d", "\ud83d\ude00", "\ufffe", "_x0041\ud800",
                       "_x0041\ud83d\ude00"]);
  const strings = stringsOf(await buildWorkbook(NAMES, rows));
  for (const text of ["a_xD800_b", "<t>_xDC00_</t>", "x_xD83D_", "<t>\u{1f600}</t>",
                      "<t>_xFFFE_</t>", "<t>_x005F_x0041_xD800_</t>",
                      "<t>_x0041\u{1f600}</t>"]) {
    assert.ok(strings.includes(text), `the shared strings hold ${text}`);
  }
});

// openpyxl and LibreOffice keep them either way; a reader that goes by the format drops them.
test("texts with white space at either end are marked to keep it", async () => {
  const values = [" lead", "trail ", "\tx", "x\n", "\rx", " "];
  const strings = stringsOf(await buildWorkbook(NAMES, rowsOf(values)));
  for (const value of values) {
    const written = value.replace("\r", "&#13;");
    assert.ok(strings.includes(`<t xml:space="preserve">${written}</t>`), JSON.stringify(value));
  }
  const header = stringsOf(await buildWorkbook([" A", ...NAMES.slice(1)], []));
  assert.ok(header.includes('<t xml:space="preserve"> A</t>'), "a header name");
});

// A column is as wide as its longest text in UTF-16 units, the header's with 2 more for bold, and
// 1 more for the margin, at least 4 and at most 60.
test("column widths follow the names and the values, up to a limit", async () => {
  const names = ["TAPENUMBER", "A", "B", "C", "ABCDE", "E", "F"];
  const rows = [["007", "x".repeat(20), "y".repeat(400), "", "abcdef", "\u{1f600}".repeat(3), ""],
                ["1", "", "", "", "abcd", "", "z".repeat(59)]];
  const sheet = sheetOf(await buildWorkbook(names, rows));
  const widths = [...sheet.matchAll(/<col min="(\d+)" max="(\d+)" width="([\d.]+)"/g)].map(
      (m) => [Number(m[1]), Number(m[2]), Number(m[3])]);
  assert.deepEqual(widths, [[1, 1, 13], [2, 2, 21], [3, 3, 60], [4, 4, 4], [5, 5, 8], [6, 6, 7],
                            [7, 7, 60]]);
  assertReadBack(await buildWorkbook(names, rows), names, rows);
});

test("arguments that are not a table are refused", async () => {
  const row = NAMES.map(() => "x");
  const cases = [
    [[], [], TypeError],
    [NAMES, "rows", RangeError],
    [NAMES, [row.slice(1)], TypeError],
    [NAMES, [[...row, "x"]], TypeError],
    [NAMES, [row.map((v, c) => (c === 3 ? 7 : v))], TypeError],
    [NAMES, [row.map((v, c) => (c === 3 ? null : v))], TypeError],
    [NAMES.map((n, c) => (c === 0 ? undefined : n)), [row], TypeError],
    [NAMES, [row.map((v, c) => (c === 3 ? "x".repeat(32768) : v))], RangeError],
  ];
  for (const [names, rows, error] of cases) {
    await assert.rejects(buildWorkbook(names, rows), error, JSON.stringify([names, rows]));
  }
});

test("a plain script: beside the worker's own script, it adds buildWorkbook and no other name",
     async () => {
  const source = `${LIBRARY_SCRIPT}\n${fs.readFileSync(BUILDER, "utf8")}`;
  const worker = fs.readFileSync(path.join(SOURCE, "web", "worker.js"), "utf8");
  // The page runs them as one classic script: a name declared in both would not even compile.
  assert.doesNotThrow(() => new vm.Script(`${source}\n${worker}`),
                      "the library, xlsx.js, then worker.js");
  // What the library takes from its global object, as a worker has it.
  const given = Object.fromEntries(
      ["TextEncoder", "TextDecoder", "TransformStream", "ReadableStream", "WritableStream",
       "WebAssembly", "Blob", "Response", "URL", "atob", "btoa", "setTimeout", "clearTimeout",
       "navigator", "crypto"].filter((name) => name in globalThis)
          .map((name) => [name, globalThis[name]]));
  const context = vm.createContext({...given});
  new vm.Script(source).runInContext(context);
  assert.deepEqual(Object.keys(context), Object.keys(given), "no property of the global object");
  const declared = vm.runInContext("typeof buildWorkbook", context);
  assert.equal(declared, "function");
  // Run as a plain script it gives the same bytes as the module node loaded.
  const rows = rowsOf(["007", "_x0041_", "\x01"]);
  const there = await vm.runInContext("buildWorkbook", context)(NAMES, rows);
  assert.ok(Buffer.from(there).equals(Buffer.from(await buildWorkbook(NAMES, rows))));
});

// The page's worker has its helpers number shares of the rows and deflate the two large parts;
// whatever they give back, or fail to, the file is the one of the rows at once.
test("rows numbered in shares, parts deflated elsewhere: the same bytes", async () => {
  const random = randomRows(400, 3);
  // Texts that repeat within a share and across shares, and a row repeated whole.
  const rows = [...random, ...random.slice(0, 150).reverse(), random[7],
                ...rowsOf(["007", "", "_x0041_", "007", "\r"])];
  const whole = Buffer.from(await buildWorkbook(NAMES, rows));
  const inShares = (count) => Array.from({length: count}, (_, k) => buildWorkbook.numberShare(
      rows.slice(Math.floor(rows.length * k / count), Math.floor(rows.length * (k + 1) / count)),
      NAMES.length));
  for (const count of [1, 2, 7]) {
    const bytes = await buildWorkbook.fromShares(NAMES, inShares(count));
    assert.ok(whole.equals(Buffer.from(bytes)), `the rows in ${count} shares`);
  }
  // What the sheet's sink was given, to hold to the sheet's part.
  let streamed = [];
  const sink = (entry) => () => {
    let controller = null;
    const stream = new ReadableStream({start: (c) => {
      controller = c;
    }});
    const deflated = buildWorkbook.deflated(stream);
    streamed = [];
    return {write: (bytes) => {
              streamed.push(Buffer.from(bytes));
              controller.enqueue(bytes.slice());
            },
            end: () => {
              controller.close();
              return entry ? Promise.resolve(entry) : deflated;
            }};
  };
  const lost = {data: new Uint8Array(3), crc: 0, size: 7};
  for (const [what, elsewhere] of [
    ["both deflated elsewhere", {sheet: sink(null), strings: buildWorkbook.stringsEntry}],
    ["nothing back", {sheet: () => ({write() {}, end: async () => null}),
                      strings: async () => null}],
    ["a sheet of another size", {sheet: sink(lost), strings: async () => null}],
  ]) {
    const bytes = await buildWorkbook.fromShares(NAMES, inShares(3), null, elsewhere);
    assert.ok(whole.equals(Buffer.from(bytes)), what);
  }
  // Deflated elsewhere, the sheet was given whole: else it was deflated here again unseen.
  await buildWorkbook.fromShares(NAMES, inShares(3), null, {sheet: sink(null)});
  const reader = new zipJs.ZipReader(new zipJs.Uint8ArrayReader(whole));
  const entry = (await reader.getEntries()).find((e) => e.filename === "xl/worksheets/sheet1.xml");
  const sheet = Buffer.from(await entry.getData(new zipJs.Uint8ArrayWriter()));
  await reader.close();
  assert.ok(Buffer.concat(streamed).equals(sheet), "the sheet as its sink was given it");
});

// --- the checker finds what is wrong ----------------------------------------------------------

// The workbook with one part's text replaced once, by Python's zipfile (a sound zip again).
function tampered(bytes, part, from, to) {
  const base = path.join(work, `tampered-${++fileNumber}`);
  fs.writeFileSync(`${base}.in`, bytes);
  const script = [
    "import sys, zipfile",
    "source, target, part, old, new = sys.argv[1:]",
    "with zipfile.ZipFile(source) as a, zipfile.ZipFile(target, 'w', zipfile.ZIP_DEFLATED) as b:",
    "    for info in a.infolist():",
    "        data = a.read(info)",
    "        if info.filename == part:",
    "            assert old.encode() in data, old",
    "            data = data.replace(old.encode(), new.encode(), 1)",
    "        b.writestr(info, data)",
  ].join("\n");
  const done = spawnSync(PYTHON, ["-c", script, `${base}.in`, `${base}.out`, part, from, to],
                         {encoding: "utf8", timeout: 60000});
  assert.equal(done.status, 0, `the tampering: ${done.stderr}`);
  const out = fs.readFileSync(`${base}.out`);
  fs.rmSync(`${base}.in`);
  fs.rmSync(`${base}.out`);
  return out;
}

test("xlsx_check.py finds each fault", {timeout: 300000}, async (t) => {
  const rows = [["007", "a\r\nb", "_x0041_", "_x4_", ...NAMES.slice(4).map(() => "x")]];
  const good = await buildWorkbook(NAMES, rows);
  const sheet = "xl/worksheets/sheet1.xml";
  const strings = "xl/sharedStrings.xml";
  const FAULTS = [
    // The header's 31 texts are items 0-30.
    {title: "a number cell", part: sheet, from: '<c r="A2" t="s"><v>31</v></c>',
     to: '<c r="A2"><v>007</v></c>', says: ["A2 (TITLE): a cell of type 'n', not text: 7",
                                            "A2 (TITLE): LibreOffice reads '7', expected '007'"]},
    {title: "a bare CR", part: strings, from: "a&#13;\nb", to: "a\r\nb",
     says: ["B2 (SORT-TITLE): openpyxl reads 'a\\nb', expected 'a\\r\\nb'"]},
    // LibreOffice reads only escapes of controls and of "_" itself, but with one to four digits.
    {title: "a literal escape left as it is", part: strings, from: "_x005F_x0041_", to: "_x0041_",
     says: ["C2 (DIRECTOR): openpyxl reads 'A', expected '_x0041_'"]},
    {title: "a short literal escape left as it is", part: strings, from: "_x005F_x4_", to: "_x4_",
     says: ["D2 (SERIES): LibreOffice reads '\\x04', expected '_x4_'"]},
    {title: "an underscore marked where no reader would decode", part: strings,
     from: "<t>007</t>", to: "<t>_x005F_x1</t>",
     says: ["A2 (TITLE): Gnumeric reads '_x005F_x1', expected '007'"]},
    {title: "a header that is not bold", part: "xl/styles.xml", from: "<font><b/>", to: "<font>",
     says: ["A1 (TITLE): the header is not bold"]},
    {title: "a bold cell below the header", part: sheet, from: '<c r="E2" t="s">',
     to: '<c r="E2" t="s" s="1">', says: ["E2 (YEAR): bold, as only the header is"]},
    {title: "a width without the bold header's room", part: sheet,
     from: '<col min="1" max="1" width="8"', to: '<col min="1" max="1" width="6"',
     says: ["column 1: the width is (1, 1, 6.0), its rule gives (1, 1, 8.0)"]},
    {title: "a pane that is not frozen", part: sheet, from: 'state="frozen"', to: 'state="split"',
     says: ["the header is not frozen below row 1"]},
    {title: "a row too many", part: sheet, from: "</sheetData>",
     to: '<row r="3"><c r="B3" t="s"><v>0</v></c></row></sheetData>',
     says: ["B3 (SORT-TITLE): openpyxl reads 'TITLE', expected ''",
            "B3 (SORT-TITLE): LibreOffice reads 'TITLE', expected ''"]},
  ];
  for (const fault of FAULTS) {
    await t.test(fault.title, () => {
      const done = check(tampered(good, fault.part, fault.from, fault.to), NAMES, rows);
      assert.equal(done.status, 1, `${done.stdout}${done.stderr}`);
      for (const line of fault.says) {
        assert.ok(done.stdout.split("\n").some((said) => said.startsWith(line)),
                  `says "${line}":\n${done.stdout}`);
      }
    });
  }
  await t.test("a wrong CRC", () => {
    const bad = Buffer.from(good);
    const centralOffset = bad.readUInt32LE(bad.length - 22 + 16);
    bad.writeUInt32LE((bad.readUInt32LE(centralOffset + 16) ^ 1) >>> 0, centralOffset + 16);
    const done = check(bad, NAMES, rows);
    assert.equal(done.status, 2, `${done.stdout}${done.stderr}`);
    assert.match(done.stdout, /\[Content_Types\]\.xml does not match its CRC/);
  });
  await t.test("LibreOffice that writes nothing", () => {
    const done = check(good, NAMES, rows, "--soffice", "/bin/true");
    assert.equal(done.status, 2, `${done.stdout}${done.stderr}`);
    assert.match(done.stdout, /LibreOffice wrote no CSV/);
  });
});
