// The page in Chromium, Firefox and WebKit, each opened from disk and served from 127.0.0.1, on one
// table of cases, beside the native build on the same catalogues: the exit status, the console
// bytes and the table must be the same, byte for byte. After a completed run the files are taken
// by clicking their links as a user does: the table must be the native one, the CSV must hold the
// rows dbfread reads from it, and the preview must show them. After a stop nothing is offered and
// the page explains the program's line; a stopped run and a file the browser refuses offer
// nothing either. The page's policy must refuse any request, and the chosen file must be as it was.
//
// REELOUT_PAGE (index.html), REELOUT_NATIVE (the native program) and REELOUT_NODE_DIR (where
// puppeteer-core is installed) come from make check-web; REELOUT_ENGINES may name fewer engines
// (chromium,firefox,webkit); CHROMIUM, FIREFOX, WEBKIT_WEBDRIVER and MINIBROWSER may name the
// programs.
import assert from "node:assert/strict";
import {execFileSync, spawnSync} from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import {after, test} from "node:test";
import {fileURLToPath, pathToFileURL} from "node:url";
import {ENGINES, clickToDownload, launch} from "./engines.mjs";

const SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const PAGE = requiredPath("REELOUT_PAGE");
const NATIVE = requiredPath("REELOUT_NATIVE");
const NODE_DIR = requiredPath("REELOUT_NODE_DIR");
const engines = (process.env.REELOUT_ENGINES || ENGINES.join(",")).split(",");
// Debian's interpreter: dbfread is Debian's package.
const PYTHON = "/usr/bin/python3";
const RECORD = 851;
const SHOWN_LINES = 1000;

function requiredPath(name) {
  const value = process.env[name];
  if (!value || !fs.existsSync(value)) throw new Error(`${name} must name an existing file`);
  return value;
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "page-test-"));
after(() => fs.rmSync(work, {recursive: true, force: true}));
let dirNumber = 0;
function freshDir(what) {
  const dir = path.join(work, `${++dirNumber}-${what}`);
  fs.mkdirSync(dir);
  return dir;
}

const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

// Size, times and the bytes of the first 64 MiB: enough to tell a file was written, also for one
// far too large to read whole.
function fingerprint(file) {
  const info = fs.statSync(file, {bigint: true});
  const head = Buffer.alloc(Number(info.size < 2n ** 26n ? info.size : 2n ** 26n));
  const fd = fs.openSync(file, "r");
  try {
    fs.readSync(fd, head, 0, head.length, 0);
  } finally {
    fs.closeSync(fd);
  }
  return `${info.size} ${info.mtimeNs} ${info.ctimeNs} ${sha256(head)}`;
}

// --- the catalogues --------------------------------------------------------------------------

const sample = fs.readFileSync(path.join(SOURCE, "examples", "MOVIE.DAT"));

function randomCatalogue(count, seed) {
  const file = path.join(work, `random-${count}-${seed}.DAT`);
  execFileSync(PYTHON, [path.join(SOURCE, "tools", "make_catalogue.py"), "random", String(count),
                        String(seed), file]);
  const bytes = fs.readFileSync(file);
  fs.rmSync(file);
  // A stale stored count, so that the run's write-back of record 0 changes bytes 6 and 7.
  bytes.writeUInt16LE(count - seed, 6);
  return bytes;
}

// The control and header records of the sample, then zeros up to size bytes (a sparse file).
function sparse(size) {
  return (file) => {
    fs.writeFileSync(file, sample.subarray(0, 2 * RECORD));
    fs.truncateSync(file, size);
  };
}

const bytesOf = (bytes) => (file) => fs.writeFileSync(file, bytes);

// A movie record marked deleted: description line 1 is "deleted".
const deletedEntry = Buffer.alloc(RECORD, 0x20);
deletedEntry[293] = 7;
deletedEntry.write("deleted", 294, "latin1");

const version1 = Buffer.from(sample);
assert.equal(version1.subarray(RECORD, RECORD + 6).toString("latin1"), "\x05RX200");
version1.write("RX100", RECORD + 1, "latin1");

// The table a first run of the native program makes of the sample.
function sampleTable() {
  const dir = freshDir("first-run");
  fs.writeFileSync(path.join(dir, "MOVIE.DAT"), sample);
  execFileSync(NATIVE, ["MOVIE.DAT", "MOVIE.DBF"], {cwd: dir, stdio: "ignore", timeout: 60000});
  const table = fs.readFileSync(path.join(dir, "MOVIE.DBF"));
  fs.rmSync(dir, {recursive: true});
  return table;
}

// name: the file chosen; table: what the page must name the table (the native run's second
// argument). kind: "run" (the default) is held to the native run; "stop" clicks Stop once the
// first rows are done; "refused" removes the file after it was chosen and chooses it again.
const CASES = [
  {title: "the sample, chosen twice", name: "MOVIE.DAT", table: "MOVIE.DBF", write: bytesOf(sample),
   twice: true},
  {title: "1000 random records", name: "MOVIE.DAT", table: "MOVIE.DBF",
   write: bytesOf(randomCatalogue(1000, 1))},
  {title: "1200 random records, dropped on the page", name: "MOVIE.DAT", table: "MOVIE.DBF",
   drop: true, write: bytesOf(randomCatalogue(1200, 3))},
  {title: "texts a spreadsheet would change: every byte, 007, 1/2, =1+1, quotes, <, &",
   name: "MOVIE.DAT", table: "MOVIE.DBF",
   write: (file) => execFileSync(PYTHON, [path.join(SOURCE, "tests", "web",
                                                    "spreadsheet_catalogue.py"), file])},
  {title: "one movie, and a part record after it", name: "MOVIE.DAT", table: "MOVIE.DBF",
   write: bytesOf(Buffer.concat([sample.subarray(0, 3 * RECORD), Buffer.alloc(500, 0x41)]))},
  {title: "no movie records", name: "MOVIE.DAT", table: "MOVIE.DBF",
   write: bytesOf(sample.subarray(0, 2 * RECORD))},
  // No titles and no rows: the progress must still count the records read.
  {title: "3,000 deleted entries and nothing else", name: "MOVIE.DAT", table: "MOVIE.DBF",
   write: bytesOf(Buffer.concat([sample.subarray(0, 2 * RECORD),
                                 ...Array(3000).fill(deletedEntry)])),
   progressBeforeEnd: true},
  {title: "spaces and accents in the name", name: "Mes films \u00e9t\u00e9.dat",
   table: "Mes films \u00e9t\u00e9.DBF", write: bytesOf(sample)},
  {title: "a name without an extension", name: "catalogue", table: "catalogue.DBF",
   write: bytesOf(sample)},
  // A hidden name would be renamed by the browser on the way to the disk.
  {title: "a name that is only an extension", name: ".DAT", table: "DAT.DBF",
   write: bytesOf(sample)},
  {title: "the version 1.0 stop, chosen twice", name: "MOVIE.DAT", table: "MOVIE.DBF",
   write: bytesOf(version1), explains: /not a version 2\.0 movie catalogue/, twice: true},
  ...[0, 1, 850, 851, 1000, 2 * RECORD - 1].map((size) => ({
    title: `cut to ${size} bytes`, name: "MOVIE.DAT", table: "MOVIE.DBF",
    write: bytesOf(sample.subarray(0, size)), explains: new RegExp(`is ${size} bytes long`),
  })),
  {title: "a catalogue named as its own table", name: "MOVIE.DBF", table: "MOVIE.DBF",
   drop: true, write: bytesOf(sample)},
  {title: "swapped: the table of a first run chosen as the catalogue", name: "MOVIE.DBF",
   table: "MOVIE.DBF", write: (file) => fs.writeFileSync(file, sampleTable())},
  // Enough rows for the run's worker to share them with its helpers.
  {title: "3000 random records", name: "MOVIE.DAT", table: "MOVIE.DBF",
   write: bytesOf(randomCatalogue(3000, 6))},
  // The second run's helpers (started with the first) fail as they start, or never answer: the
  // run's worker does their work, to the same files.
  {title: "3000 random records, chosen twice, the helpers failing", name: "MOVIE.DAT",
   table: "MOVIE.DBF", write: bytesOf(randomCatalogue(3000, 7)), twice: true, helpers: "failing"},
  {title: "3000 random records, chosen twice, the helpers silent", name: "MOVIE.DAT",
   table: "MOVIE.DBF", write: bytesOf(randomCatalogue(3000, 8)), twice: true, helpers: "silent"},
  // Large enough for the table's memory in pieces, with a table that ends in the first.
  {title: "1000 random records, then 5000 deleted entries", name: "MOVIE.DAT", table: "MOVIE.DBF",
   write: bytesOf(Buffer.concat([randomCatalogue(1000, 10), ...Array(5000).fill(deletedEntry)]))},
  {title: "65535 records", name: "BIG.DAT", table: "BIG.DBF", write: sparse(65535 * RECORD),
   big: true},
  {title: "65535 records, stopped", name: "BIG.DAT", table: "BIG.DBF", kind: "stop",
   write: sparse(65535 * RECORD), big: true},
  // Nothing of the first run may reach the second's console, its result or its files.
  {title: "the sample dropped while 65535 records are converted", name: "MOVIE.DAT",
   table: "MOVIE.DBF", drop: true, write: bytesOf(sample), during: sparse(65535 * RECORD)},
  {title: "65536 records: too many", name: "BIG.DAT", table: "BIG.DBF",
   write: sparse(65536 * RECORD), explains: /not one/},
  // Far more than a browser could hold in memory: only the first bytes are read.
  {title: "64 GiB: too many, and read no further than its start", name: "HUGE.DAT",
   table: "HUGE.DBF", write: sparse(2 ** 36), mostRead: 128 * 1024},
  // No file system has such a name; a page's script can still drop one. The worker fails.
  {title: "a failure inside the worker: a dropped name with a slash", name: "a/MOVIE.DAT",
   table: "MOVIE.DBF", kind: "failed", drop: true, write: bytesOf(sample)},
  {title: "removed after it was chosen: the browser refuses", name: "MOVIE.DAT",
   table: "MOVIE.DBF", kind: "refused", write: bytesOf(sample)},
  // Large enough to be read in slices; cut inside its second slice, so that only the later
  // slices come up short. WebKit at times reads such a file whole, zeros in place of the bytes
  // cut, with no error: no page can tell, so it is not held to this.
  {title: "cut short after it was chosen, read in slices", name: "MOVIE.DAT", table: "MOVIE.DBF",
   kind: "refused", write: bytesOf(randomCatalogue(3000, 9)), cut: 2000 * RECORD,
   engines: ["chromium", "firefox"]},
];

// --- the native run, once a case -------------------------------------------------------------

const nativeRuns = new Map();

function runNative(c) {
  if (nativeRuns.has(c)) return nativeRuns.get(c);
  const dir = freshDir("native");
  c.write(path.join(dir, c.name));
  const done = spawnSync(NATIVE, [c.name, c.table],
                         {cwd: dir, stdio: ["ignore", "pipe", "pipe"], timeout: 60000});
  assert.equal(done.error, undefined, `the native run: ${done.error}`);
  const tablePath = path.join(dir, c.table);
  // Named as its catalogue, the "table" is the catalogue as the run left it.
  const table = fs.existsSync(tablePath) ? fs.readFileSync(tablePath) : null;
  fs.rmSync(dir, {recursive: true});
  const run = {status: done.status, console: done.stdout, table};
  nativeRuns.set(c, run);
  return run;
}

// Files already held to their checks, by hash: the same bytes need no second look.
const checked = new Map();

function checkCsv(dir, tableBytes, csvBytes) {
  const key = `${sha256(tableBytes)} ${sha256(csvBytes)}`;
  if (checked.has(key)) return checked.get(key);
  fs.writeFileSync(path.join(dir, "table.dbf"), tableBytes);
  fs.writeFileSync(path.join(dir, "rows.csv"), csvBytes);
  const done = spawnSync(PYTHON, [path.join(SOURCE, "tests", "web", "csv_check.py"),
                                  path.join(dir, "table.dbf"), path.join(dir, "rows.csv")],
                         {encoding: "utf8", maxBuffer: 1 << 28, timeout: 300000});
  assert.equal(done.status, 0, `csv_check.py: ${done.error || ""}${done.stdout}${done.stderr}`);
  const read = JSON.parse(done.stdout);
  checked.set(key, read);
  return read;
}

// The workbook read back by openpyxl and LibreOffice against the CSV's values.
function checkWorkbook(dir, csvBytes, workbookBytes) {
  const key = `${sha256(csvBytes)} ${sha256(workbookBytes)}`;
  if (checked.has(key)) return;
  fs.writeFileSync(path.join(dir, "rows.csv"), csvBytes);
  fs.writeFileSync(path.join(dir, "rows.xlsx"), workbookBytes);
  const done = spawnSync(PYTHON, [path.join(SOURCE, "tests", "web", "xlsx_check.py"),
                                  path.join(dir, "rows.xlsx"), path.join(dir, "rows.csv")],
                         {encoding: "utf8", timeout: 900000});
  assert.equal(done.status, 0, `xlsx_check.py: ${done.error || ""}${done.stdout}${done.stderr}`);
  checked.set(key, true);
}

// --- the page --------------------------------------------------------------------------------

// Serves the page's directory as any static host would, noting every request.
async function startServer() {
  const requests = [];
  const root = path.dirname(PAGE);
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    const wanted = request.url === "/" ? "/index.html" : decodeURIComponent(request.url);
    const file = path.join(root, path.normalize(wanted));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, {"content-type": "text/html; charset=utf-8"});
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {server, requests, origin: `http://127.0.0.1:${server.address().port}`};
}

// Waits for cond() to give a value other than false or undefined, or fails after the deadline.
async function waitFor(cond, what, deadlineMs) {
  const end = Date.now() + deadlineMs;
  for (;;) {
    const value = await cond();
    if (value !== false && value !== undefined && value !== null) return value;
    if (Date.now() > end) throw new Error(`waited ${deadlineMs} ms for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A fresh load of the page, with what it reports as errors kept for the test.
async function openPage(driver, url) {
  await driver.goto(url);
  await driver.evaluate(() => {
    window.pageErrors = [];
    window.addEventListener("error", (event) => window.pageErrors.push(String(event.message)));
    window.addEventListener("unhandledrejection",
                            (event) => window.pageErrors.push(String(event.reason)));
  });
}

async function giveFile(driver, c, file) {
  if (!c.drop) {
    await driver.choose("input#catalogue", file);
    return;
  }
  const base64 = fs.readFileSync(file).toString("base64");  // no dropped file is large
  await driver.evaluate((name, data) => {
    const bytes = Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name));
    document.body.dispatchEvent(new DragEvent("drop", {dataTransfer: transfer, bubbles: true}));
  }, c.name, base64);
}

function waitForOutcome(driver, c) {
  return waitFor(() => driver.evaluate(() => document.querySelector("#result").dataset.outcome),
                 "the run's end (#result[data-outcome])", c.big ? 180000 : 60000);
}

// What the page shows and holds once the run has ended.
function shownState(driver) {
  return driver.evaluate(async () => {
    const run = window.lastRun || {};
    const base64 = (bytes) => {
      let text = "";
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    };
    const small = run.table && run.table.size <= (1 << 20);
    const note = document.querySelector("#console-note");
    const progress = document.querySelector("progress#progress");
    const explanation = document.querySelector("#explanation");
    return {
      outcomeKind: document.querySelector("#result").dataset.outcome,
      dataStatus: document.querySelector("#result").dataset.status ?? null,
      status: run.status ?? null,
      console: run.console ? base64(run.console) : null,
      consoleText: document.querySelector("pre#console").textContent,
      note: note.hidden ? null : note.textContent,
      outcome: document.querySelector("#outcome").textContent,
      explanation: explanation.hidden ? null : explanation.textContent,
      table: small ? base64(new Uint8Array(await run.table.arrayBuffer())) : null,
      tableLength: run.tableLength ?? null,
      tableIsCatalogue: run.tableIsCatalogue ?? null,
      readBytes: run.readBytes ?? null,
      offered: ["a#table", "a#csv", "a#xlsx", "table#preview"].filter(
          (s) => document.querySelector(s)),
      // The files in the order of the result's list, each as its link or as being made.
      files: [...document.querySelectorAll("#files li > :first-child")].map(
          (e) => e.id || e.className),
      againShown: !document.querySelector("#again").hidden,
      focused: document.activeElement && document.activeElement.id,
      progress: progress.parentElement.hidden ? null : [progress.value, progress.max],
      progressLabel: document.querySelector("#progress-label").textContent,
      stopShown: !document.querySelector("button#stop").hidden,
      errors: window.pageErrors,
      refused: run.refused ?? null,
    };
  });
}

function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    if (a[i] !== b[i]) {
      return `first difference at offset ${i} (native 0x${a[i].toString(16)}, ` +
             `page 0x${b[i].toString(16)})`;
    }
  }
  return `the same first ${n} bytes, then lengths ${a.length} (native) and ${b.length} (page)`;
}

function assertSameBytes(native, page, what) {
  assert.ok(native.equals(page), `${what}: ${firstDifference(native, page)}`);
}

// pre#console holds the whole log, or for a long one its last lines with a note of how many
// earlier ones it no longer shows.
function checkConsoleShown(shown, nativeText) {
  const lines = nativeText.split(/(?<=\n)/);
  if (shown.note === null) {
    assert.equal(shown.consoleText, nativeText, "pre#console's text");
    return;
  }
  const match = /^([\d,]+) earlier lines? (is|are) not shown here\.$/.exec(shown.note);
  assert.ok(match, `the console's note: "${shown.note}"`);
  const hidden = Number(match[1].replace(/,/g, ""));
  assert.ok(lines.length - hidden >= SHOWN_LINES,
            `only ${lines.length - hidden} of ${lines.length} lines shown`);
  assert.equal(shown.consoleText, lines.slice(hidden).join(""), "pre#console's last lines");
}

// After a completed run the result has the focus; after any other end, its choice of another
// file, which every result holds.
function checkEnd(shown, what) {
  const focus = shown.outcomeKind === "completed" ? "result" : "choose-again";
  assert.equal(shown.focused, focus, `after ${what} the focus`);
  assert.ok(shown.againShown, `after ${what} the result offers another file`);
  assert.ok(!shown.stopShown, `after ${what} no Stop button`);
  assert.deepEqual(shown.errors, [], "errors the page reported");
}

// Where the records of a catalogue of size bytes went, for a table of rows rows, in the page's
// words: the sample's 23 records are 2 that describe it, 2 deleted entries and 19 movies.
function accountText(name, size, rows) {
  const records = Math.floor(size / RECORD);
  const deleted = records - 2 - rows;
  const n = (count) => count.toLocaleString("en");
  let text = `${name}: ${n(rows)} ${rows === 1 ? "movie" : "movies"} in the table. ` +
             `Of its ${n(records)} records, 2 describe the catalogue`;
  if (deleted === 1) text += " and 1 is a deleted entry, left out";
  if (deleted > 1) text += ` and ${n(deleted)} are deleted entries, left out`;
  text += ".";
  const rest = size % RECORD;
  if (rest === 1) text += " The 1 byte after its last whole record is no record, left out.";
  if (rest > 1) {
    text += ` The ${n(rest)} bytes after its last whole record are no record, left out.`;
  }
  return text;
}

test("the result's words for where the records went", () => {
  assert.equal(accountText("MOVIE.DAT", sample.length, 19),
               "MOVIE.DAT: 19 movies in the table. Of its 23 records, 2 describe the catalogue " +
               "and 2 are deleted entries, left out.");
  assert.match(accountText("BIG.DAT", 65535 * RECORD, 61679),
               /^BIG\.DAT: 61,679 movies .* Of its 65,535 records, .* 3,854 are deleted entries/);
});

// Counts the ends of runs (#result's data-outcome set), so that a test can wait for the next one.
function countEnds(driver) {
  return driver.evaluate(() => {
    const result = document.querySelector("#result");
    window.ends = 0;
    new MutationObserver(() => {
      if (result.dataset.outcome) window.ends++;
    }).observe(result, {attributes: true, attributeFilter: ["data-outcome"]});
    // The most records the progress showed before the run's end.
    const progress = document.querySelector("progress#progress");
    window.progressBeforeEnd = 0;
    new MutationObserver(() => {
      if (!result.dataset.outcome) {
        window.progressBeforeEnd = Math.max(window.progressBeforeEnd, progress.value);
      }
    }).observe(progress, {attributes: true});
    window.workbookBar = {shown: false, values: []};
    new MutationObserver((changes) => {
      for (const change of changes) {
        if (change.target.id !== "xlsx-progress") continue;
        if (!change.target.hidden) window.workbookBar.shown = true;
        if (change.attributeName === "value") window.workbookBar.values.push(change.target.value);
      }
    }).observe(document.querySelector("#offers"),
               {attributes: true, subtree: true, attributeFilter: ["hidden", "value"]});
  });
}

// The texts of these elements are in a polite live region, so that a screen reader announces them
// when they come: in the page, and in the engine's accessibility tree where its automation gives
// one (Chromium's whole tree; WebKit's computed role of a status region; Firefox's none).
async function checkLiveRegion(driver, selectors) {
  const found = await driver.evaluate((wanted) => wanted.map((selector) => {
    const node = document.querySelector(selector);
    const region = node && node.closest("[aria-live], [role=status]");
    return {selector, text: node ? node.textContent : null,
            status: region && region.getAttribute("role") === "status" ? region.id : null,
            live: region && (region.getAttribute("aria-live") ||
                             (region.getAttribute("role") === "status" ? "polite" : null))};
  }), selectors);
  for (const {selector, text, live, status} of found) {
    assert.ok(text, `${selector} has a text`);
    assert.equal(live, "polite", `${selector} is in a polite live region`);
    if (driver.computed && status) {
      assert.equal((await driver.computed(`#${status}`)).role, "status",
                   `${selector}'s region in the accessibility tree`);
    }
  }
  if (driver.name !== "chromium") return;
  const session = await driver.page.createCDPSession();
  try {
    const {nodes} = await session.send("Accessibility.getFullAXTree");
    const byId = new Map(nodes.map((node) => [node.nodeId, node]));
    const live = (node) => (node.properties || []).find((p) => p.name === "live")?.value.value;
    for (const {selector, text} of found) {
      const named = nodes.filter((node) => node.name && node.name.value === text.trim());
      assert.ok(named.length > 0, `${selector}: "${text}" in the accessibility tree`);
      const inRegion = named.some((node) => {
        for (let at = node; at; at = byId.get(at.parentId)) if (live(at) === "polite") return true;
        return false;
      });
      assert.ok(inRegion, `${selector}: "${text}" in a polite live region of the tree`);
    }
  } finally {
    await session.detach();
  }
}

// When the workbook came more than a second after the result, its line showed its progress.
async function checkWorkbookProgress(driver) {
  const seen = await driver.evaluate(() => ({
    shown: window.lastRun.timings.shown, xlsx: window.lastRun.timings.xlsx,
    barShown: window.workbookBar.shown, values: window.workbookBar.values,
  }));
  console.error(`# ${driver.name}: the workbook ${Math.round(seen.xlsx - seen.shown)} ms after ` +
                `the result; its progress ${seen.barShown ? "shown" : "not shown"}, ` +
                `${seen.values.length} values`);
  if (seen.xlsx - seen.shown < 1500) return;
  assert.ok(seen.barShown, `the workbook came ${Math.round(seen.xlsx - seen.shown)} ms after ` +
                           "the result, and its line showed no progress");
  assert.ok(seen.values.some((v) => v > 0 && v <= 1), `the workbook's progress: ${seen.values}`);
}

function waitForEnds(driver, count, deadlineMs) {
  return waitFor(() => driver.evaluate((n) => window.ends >= n &&
                                       document.querySelector("#result").dataset.outcome, count),
                 `end ${count} of a run`, deadlineMs);
}

// The same file chosen again, as it was chosen first, starts a run of its own.
async function chooseAgain(driver, c, file, ends) {
  const picker = await driver.evaluate(() => [document.querySelector("input#catalogue").value,
                                              document.querySelector("input#catalogue").files
                                                  .length]);
  assert.deepEqual(picker, ["", 0], "the picker once its file was taken");
  await giveFile(driver, c, file);
  return waitForEnds(driver, ends, c.big ? 180000 : 60000);
}

// The case's file is dropped once a run of `during`'s file has sent its first console text, on
// the page's next turn, before that run's end: the page holds such text back a moment.
async function dropDuring(driver, c, dir, file) {
  const first = path.join(dir, "FIRST.DAT");
  c.during(first);
  await driver.evaluate((name, data) => {
    const bytes = Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0));
    const progress = document.querySelector("progress#progress");
    const result = document.querySelector("#result");
    window.droppedAt = null;
    let armed = true;
    const handler = Object.getOwnPropertyDescriptor(Worker.prototype, "onmessage");
    Object.defineProperty(Worker.prototype, "onmessage", {
      configurable: true, get: handler.get,
      set(fn) {
        this.addEventListener("message", (event) => {
          if (!armed || !event.data || event.data.kind !== "console") return;
          armed = false;
          setTimeout(() => {
            if (result.dataset.outcome) return;
            window.droppedAt = progress.value;
            const transfer = new DataTransfer();
            transfer.items.add(new File([bytes], name));
            document.body.dispatchEvent(new DragEvent("drop", {dataTransfer: transfer,
                                                               bubbles: true}));
          }, 0);
        });
        handler.set.call(this, fn);
      },
    });
  }, c.name, fs.readFileSync(file).toString("base64"));
  await driver.choose("input#catalogue", first);
}

async function checkRun(driver, c, dir, file) {
  const native = runNative(c);
  await countEnds(driver);
  if (c.during) await dropDuring(driver, c, dir, file);
  else await giveFile(driver, c, file);
  assert.equal(await waitForOutcome(driver, c), native.status === 0 ? "completed" : "stopped");
  if (c.twice) {
    assert.equal(await chooseAgain(driver, c, file, 2),
                 native.status === 0 ? "completed" : "stopped", "the second run");
  }
  const shown = await shownState(driver);
  checkEnd(shown, "a run");
  if (c.during) {
    const at = await driver.evaluate(() => [window.droppedAt, window.ends]);
    assert.ok(at[0] > 2, `dropped at ${at[0]} records of the first run`);
    assert.equal(at[1], 1, "ends shown: the second run's only");
  }
  assert.equal(shown.status, native.status, "the exit status");
  assert.equal(shown.dataStatus, String(native.status), "#result's data-status");
  assertSameBytes(native.console, Buffer.from(shown.console, "base64"), "the console bytes");
  checkConsoleShown(shown, native.console.toString("utf8"));
  if (c.mostRead !== undefined) {
    assert.ok(shown.readBytes <= c.mostRead,
              `the page read ${shown.readBytes} bytes of the file, more than ${c.mostRead}`);
  }
  if (c.name === c.table) {
    // The program never writes over its catalogue: any "table" is the catalogue itself.
    assert.equal(shown.tableLength === null || shown.tableIsCatalogue, true,
                 "a table beside a catalogue of the same name");
    if (native.table) assertSameBytes(fs.readFileSync(file), native.table, "the catalogue");
  } else if (native.table === null) {
    assert.equal(shown.tableLength, null, "the page made a table where the native run made none");
  } else if (shown.table !== null) {
    assertSameBytes(native.table, Buffer.from(shown.table, "base64"), "the table");
  } else {
    assert.equal(shown.tableLength, native.table.length, "the table's length");
  }

  if (native.status !== 0) {
    assert.deepEqual(shown.offered, [], "a stopped run offers nothing");
    const lines = native.console.toString("utf8").split("\r\n").filter((l) => l.trim() !== "");
    assert.ok(shown.outcome.includes(lines[lines.length - 1]),
              `the outcome "${shown.outcome}" shows the program's line`);
    assert.ok(shown.explanation, "the page explains the program's line");
    if (c.explains) assert.match(shown.explanation, c.explains);
    await checkLiveRegion(driver, ["#explanation"]);
    return;
  }
  const rows = native.table.readUInt32LE(4);
  assert.equal(shown.outcome, accountText(path.basename(file), fs.statSync(file).size, rows));
  if (c.progressBeforeEnd) {
    const most = await driver.evaluate(() => window.progressBeforeEnd);
    assert.ok(most > 2, `before the end the progress showed ${most} records read`);
  }
  const records = Math.floor(fs.statSync(file).size / RECORD);
  assert.deepEqual(shown.progress, [records, records], "the progress after a completed run");
  assert.equal(shown.progressLabel, `${records.toLocaleString("en")} of ` +
                                    `${records.toLocaleString("en")} records`);
  assert.deepEqual(shown.offered.filter((s) => s !== "a#csv" && s !== "a#xlsx"),
                   ["a#table", "table#preview"]);
  // A line for each file in the advice's order, the workbook first, each being made or its link.
  assert.deepEqual(shown.files.map((f) => f.replace(/-pending$/, "")), ["xlsx", "csv", "table"]);
  // Every link in place and the preview whole before the first click: a click lands where the
  // link was a moment before.
  await waitFor(() => driver.evaluate(() => document.querySelector("a#csv") !== null &&
                                            document.querySelector("a#xlsx") !== null &&
                                            document.querySelector("#files .pending") === null &&
                                            !document.querySelector("table#preview[aria-busy]")),
                "the CSV, the workbook and the whole preview", c.big ? 180000 : 60000);
  await checkLiveRegion(driver, ["a#xlsx", "a#csv"]);
  if (c.big) await checkWorkbookProgress(driver);
  const table = await clickToDownload(driver, "a#table", c.table, native.table.length, 60000);
  assertSameBytes(native.table, table, "the downloaded table");
  const sizes = await driver.evaluate(() => [window.lastRun.csvSize, window.lastRun.xlsxSize]);
  const csv = await clickToDownload(driver, "a#csv", c.table.replace(/\.DBF$/, ".csv"), sizes[0],
                                    60000);
  const read = checkCsv(dir, table, csv);
  assert.equal(read.columns.length, 31);
  const preview = await driver.evaluate(() => ({
    head: [...document.querySelectorAll("table#preview thead th")].map((th) => th.textContent),
    rows: [...document.querySelectorAll("table#preview tbody tr")].map(
        (tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent)),
    caption: document.querySelector("table#preview caption").textContent,
  }));
  assert.deepEqual(preview.head, read.columns, "the preview's head");
  assert.deepEqual(preview.rows, read.rows, "the preview's rows");
  const total = table.readUInt32LE(4).toLocaleString("en-US");
  assert.match(preview.caption, total === "1" ? /^The one row$/ : new RegExp(` ${total} rows$`),
               "the preview's caption");
  const workbook = await clickToDownload(driver, "a#xlsx", c.table.replace(/\.DBF$/, ".xlsx"),
                                         sizes[1], 60000);
  checkWorkbook(dir, csv, workbook);
}

// Stop is clicked as soon as the progress shows the first records read, before the run's end.
// Every message the run's worker sends is noted, also those the page no longer applies: after
// Stop there must be none (the worker ended), and a few seconds later the page must still show
// the stop and offer nothing.
function stopOnProgress(driver) {
  return driver.evaluate(() => {
    const progress = document.querySelector("progress#progress");
    const result = document.querySelector("#result");
    window.stopped = {at: null, before: 0, after: []};
    const observer = new MutationObserver(() => {
      if (progress.value > 0 && progress.value < progress.max && !result.dataset.outcome) {
        observer.disconnect();
        window.stopped.at = progress.value;
        document.querySelector("button#stop").click();
      }
    });
    observer.observe(progress, {attributes: true});
    // The page gives its run's worker a handler as the run starts: each one given is watched too.
    const handler = Object.getOwnPropertyDescriptor(Worker.prototype, "onmessage");
    Object.defineProperty(Worker.prototype, "onmessage", {
      configurable: true, get: handler.get,
      set(fn) {
        this.addEventListener("message", (event) => {
          if (window.stopped.at === null) window.stopped.before++;
          else window.stopped.after.push(event.data && event.data.kind);
        });
        handler.set.call(this, fn);
      },
    });
  });
}

async function checkStopped(driver, what) {
  const shown = await shownState(driver);
  checkEnd(shown, what);
  const stopped = await driver.evaluate(() => window.stopped);
  assert.ok(stopped.at > 2, `stopped at ${stopped.at} records`);
  assert.ok(stopped.before > 0, "messages of the run before Stop");
  assert.match(shown.outcome, /The run was stopped/);
  assert.match(shown.explanation, /was not changed\. Choose it or another file/);
  assert.deepEqual(shown.offered, [], "a stopped run offers nothing");
  assert.equal(shown.dataStatus, null, "no exit status after a stop");
  await checkLiveRegion(driver, ["#explanation"]);
  return shown;
}

// Workers the page makes from now on, and those of them it ends.
function trackWorkers(driver) {
  return driver.evaluate(() => {
    const Original = window.Worker;
    const terminate = Original.prototype.terminate;
    window.madeWorkers = [];
    window.endedWorkers = new Set();
    Original.prototype.terminate = function () {
      window.endedWorkers.add(this);
      return terminate.call(this);
    };
    window.Worker = function Worker(script, options) {
      const worker = new Original(script, options);
      window.madeWorkers.push({worker, helper: Boolean(options && options.name === "helper")});
      return worker;
    };
    window.Worker.prototype = Original.prototype;
  });
}

async function checkStop(driver, c, dir, file) {
  await countEnds(driver);
  await trackWorkers(driver);
  await stopOnProgress(driver);
  await giveFile(driver, c, file);
  assert.equal(await waitForOutcome(driver, c), "cancelled");
  const first = await checkStopped(driver, "a stop");
  // A worker left running would have sent its console, its progress, its end by now.
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const later = await shownState(driver);
  assert.deepEqual(await driver.evaluate(() => window.stopped.after), [],
                   "messages from the stopped run's worker after Stop");
  for (const key of ["outcomeKind", "dataStatus", "outcome", "offered", "progressLabel",
                     "consoleText"]) {
    assert.deepEqual(later[key], first[key], `3 s after Stop: ${key}`);
  }
  // The result's own choice of another file opens the picker (here, only its click is seen).
  await driver.evaluate(() => {
    window.pickerOpened = false;
    document.querySelector("input#catalogue").addEventListener("click", (event) => {
      event.preventDefault();
      window.pickerOpened = true;
    }, {once: true});
  });
  await driver.click("#choose-again");
  await waitFor(() => driver.evaluate(() => window.pickerOpened || undefined),
                "the picker opened by \"Choose another file\"", 10000);
  // The same file again starts a run; it is stopped too.
  await stopOnProgress(driver);
  assert.equal(await chooseAgain(driver, c, file, 2), "cancelled", "the same file after Stop");
  await checkStopped(driver, "a second stop");
  // The second run's worker was made at the first Stop, with its helpers: Stop ended them all.
  const ended = await driver.evaluate(() => {
    const made = window.madeWorkers.slice(0, 4);
    return made.map(({worker, helper}) => [helper, window.endedWorkers.has(worker)]);
  });
  assert.deepEqual(ended, [[false, true], [true, true], [true, true], [true, true]],
                   "the stopped run's worker and helpers: [a helper, ended]");
}

// The file is converted, then removed: given again (the same File, dropped), it cannot be read.
// Made again, and chosen again, it converts.
async function checkRefused(driver, c, dir, file) {
  await countEnds(driver);
  await driver.evaluate(() => document.addEventListener("change", (event) => {
    window.chosen = event.target.files[0];
  }, true));
  await giveFile(driver, c, file);
  assert.equal(await waitForOutcome(driver, c), "completed");
  const bytes = fs.readFileSync(file);
  if (c.cut) fs.truncateSync(file, c.cut);
  else fs.rmSync(file);
  await driver.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(window.chosen);
    document.body.dispatchEvent(new DragEvent("drop", {dataTransfer: transfer, bubbles: true}));
  });
  assert.equal(await waitForEnds(driver, 2, 60000), "refused");
  const shown = await shownState(driver);
  checkEnd(shown, "a refusal");
  assert.ok(shown.refused, "the browser's reason");
  assert.ok(shown.outcome.includes(shown.refused),
            `the outcome "${shown.outcome}" gives the reason`);
  assert.match(shown.outcome, /would not let the page read MOVIE\.DAT/);
  assert.match(shown.explanation, /another browser/);
  assert.equal(shown.consoleText, "", "no program ran");
  assert.equal(shown.dataStatus, null, "no exit status");
  assert.deepEqual(shown.offered, [], "nothing offered");
  assert.doesNotMatch(shown.outcome + shown.explanation, /Disk|Error \d/);
  fs.writeFileSync(file, bytes);
  const before = fingerprint(file);
  assert.equal(await chooseAgain(driver, c, file, 3), "completed", "the file after a refusal");
  assert.equal(fingerprint(file), before, "the file chosen after a refusal was changed");
  fs.rmSync(file);
}

async function checkFailed(driver, c, dir, file) {
  await giveFile(driver, c, file);
  assert.equal(await waitForOutcome(driver, c), "failed");
  const shown = await shownState(driver);
  checkEnd(shown, "a failure");
  assert.match(shown.outcome, /^The page could not run the program: ./);
  assert.match(shown.explanation, /Reload the page/);
  assert.equal(shown.dataStatus, null, "no exit status");
  assert.deepEqual(shown.offered, [], "nothing offered");
}

// The helpers the page starts from now on: a script that throws at once ("failing") or one that
// takes its port and never answers ("silent").
function breakHelpers(driver, how) {
  return driver.evaluate((how) => {
    const Original = window.Worker;
    const source = how === "failing" ? "throw new Error('no helper here');"
                                     : "self.onmessage = () => {};";
    const url = URL.createObjectURL(new Blob([source], {type: "text/javascript"}));
    window.brokenHelpers = 0;
    window.Worker = function Worker(script, options) {
      if (!options || options.name !== "helper") return new Original(script, options);
      window.brokenHelpers++;
      return new Original(url, options);
    };
    window.Worker.prototype = Original.prototype;
  }, how);
}

async function checkCase(driver, url, c) {
  await openPage(driver, url);
  const dir = freshDir("page");
  const file = path.join(dir, path.basename(c.name));
  c.write(file);
  const before = fingerprint(file);
  if (c.helpers) await breakHelpers(driver, c.helpers);
  if (c.kind === "stop") await checkStop(driver, c, dir, file);
  else if (c.kind === "refused") await checkRefused(driver, c, dir, file);
  else if (c.kind === "failed") await checkFailed(driver, c, dir, file);
  else await checkRun(driver, c, dir, file);
  if (c.helpers) {
    assert.ok(await driver.evaluate(() => window.brokenHelpers) > 0, "no helper was broken");
  }
  if (fs.existsSync(file)) assert.equal(fingerprint(file), before, "the chosen file was changed");
  fs.rmSync(dir, {recursive: true});
}

// A reload after a run shows no file chosen: the page has taken none.
async function checkReload(driver, url) {
  await openPage(driver, url);
  const dir = freshDir("reload");
  const file = path.join(dir, "MOVIE.DAT");
  fs.writeFileSync(file, sample);
  await driver.choose("input#catalogue", file);
  assert.equal(await waitForOutcome(driver, CASES[0]), "completed");
  await driver.reload();
  const after = await driver.evaluate(() => ({
    value: document.querySelector("input#catalogue").value,
    files: document.querySelector("input#catalogue").files.length,
    outcome: document.querySelector("#outcome").textContent,
  }));
  assert.deepEqual(after, {value: "", files: 0, outcome: "No catalogue chosen yet."});
  fs.rmSync(dir, {recursive: true});
}

// The result of the sample at a phone's width and at a desktop's: nothing wider than the window,
// the workbook's link first as the advice names it first, and the preview saying that more columns
// lie to the side. A picture of each goes into REELOUT_OUTPUT_DIR, when make check-web names one
// (named by the width the window shows).
async function checkWidths(driver, url, name) {
  const dir = freshDir("widths");
  const file = path.join(dir, "MOVIE.DAT");
  fs.writeFileSync(file, sample);
  for (const width of [390, 1280]) {
    await driver.setWidth(width);
    await openPage(driver, url);
    await driver.choose("input#catalogue", file);
    assert.equal(await waitForOutcome(driver, CASES[0]), "completed");
    await waitFor(() => driver.evaluate(() => document.querySelector("#files .pending") === null &&
                                              !document.querySelector("table#preview[aria-busy]")),
                  "the files and the whole preview", 60000);
    const view = await driver.evaluate(() => {
      const top = (selector) => document.querySelector(selector).getBoundingClientRect().top;
      const hint = document.querySelector("#preview-hint").getBoundingClientRect();
      return {inner: window.innerWidth, scroll: document.documentElement.scrollWidth,
              tops: [top("a#xlsx"), top("a#csv"), top("a#table")],
              hint: document.querySelector("#preview-hint").textContent,
              hintRight: hint.right, hintWidth: hint.width};
    });
    // WebKitGTK's browser window is never narrower than its toolbar, about 450 px: still below the
    // page's phone layout (30rem), and the picture is named by the width it shows.
    const narrowest = driver.name === "webkit" && width < 480 ? 480 : width;
    assert.ok(view.inner <= narrowest, `a window of ${width} px shows ${view.inner} px`);
    assert.ok(view.scroll <= view.inner, `the page is ${view.scroll} px wide in ${view.inner} px`);
    assert.ok(view.tops[0] < view.tops[1] && view.tops[1] < view.tops[2],
              `the links' tops (workbook, CSV, table): ${view.tops}`);
    assert.equal(view.hint, "30 more columns lie to the right of TITLE: scroll the table " +
                            "sideways to see them.");
    assert.ok(view.hintWidth > 0 && view.hintRight <= view.inner, "the preview's hint in sight");
    const picture = await driver.screenshot("#result");
    assert.deepEqual([...picture.subarray(1, 4)], [0x50, 0x4e, 0x47], "a PNG of the result");
    if (process.env.REELOUT_OUTPUT_DIR) {
      fs.mkdirSync(process.env.REELOUT_OUTPUT_DIR, {recursive: true});
      fs.writeFileSync(path.join(process.env.REELOUT_OUTPUT_DIR, `${name}-${view.inner}.png`),
                       picture);
    }
  }
  fs.rmSync(dir, {recursive: true});
}

// A request the page makes to another origin is refused by its policy before it leaves.
async function checkPolicy(driver, url, server) {
  await openPage(driver, url);
  const probe = `${server.origin}/probe`;
  const seen = await driver.evaluate(async (target) => {
    const violations = [];
    document.addEventListener("securitypolicyviolation",
                              (event) => violations.push(event.violatedDirective));
    let fetched;
    try {
      await fetch(`${target}-fetch`);
      fetched = "answered";
    } catch (error) {
      fetched = "refused";
    }
    await new Promise((resolve) => {
      const image = new Image();
      image.onload = image.onerror = resolve;
      image.src = `${target}-image`;
    });
    return {fetched, violations};
  }, probe);
  assert.equal(seen.fetched, "refused", "a fetch from the page");
  assert.deepEqual(server.requests.filter((r) => r.startsWith("/probe")), [],
                   "requests that reached the server");
}

// One browser for each engine and kind of page: some engines' automation does not live through
// a tab's move from a page on disk to a served one.
for (const engine of engines) {
  test(`the page in ${engine}`, {timeout: 30 * 60000}, async (t) => {
    const server = await startServer();
    try {
      for (const [mode, url] of [["opened from disk", pathToFileURL(PAGE).href],
                                 ["served from 127.0.0.1", `${server.origin}/index.html`]]) {
        await t.test(mode, async (tm) => {
          let driver = await launch(engine, NODE_DIR, freshDir(engine), url);
          // WebKit's web process at times crashes inside its script engine, whatever page it runs
          // (seen with every version of this one): a case whose browser is gone after it failed
          // runs once more in a fresh browser, and says so. Any other failure stands.
          const check = (name, run) => tm.test(name, async (tc) => {
            try {
              await run(driver);
            } catch (error) {
              const gone = await driver.evaluate(() => true).then(() => false, () => true);
              if (engine !== "webkit" || !gone) throw error;
              tc.diagnostic(`the browser was gone after: ${error && error.message}; run again`);
              await driver.close().catch(() => {});
              driver = await launch(engine, NODE_DIR, freshDir(engine), url);
              await run(driver);
            }
          });
          try {
            // First: after a few dozen runs and downloads, WebKit's automation at times took no
            // picture at all.
            const where = url.startsWith("file:") ? "disk" : "served";
            await check("the result at 390 px and 1280 px",
                        (d) => checkWidths(d, url, `${engine}-${where}`));
            for (const c of CASES.filter((c) => !c.engines || c.engines.includes(engine))) {
              await check(c.title, (d) => checkCase(d, url, c));
            }
            await check("a reload after a run", (d) => checkReload(d, url));
            await check("its policy refuses any request", (d) => checkPolicy(d, url, server));
          } finally {
            await driver.close();
          }
        });
      }
      assert.ok(server.requests.every((r) => r === "/index.html" || r.startsWith("/probe")),
                `the server saw ${server.requests.join(", ")}`);
    } finally {
      server.server.close();
    }
  });
}

if (engines.includes("chromium")) {
  test("at a phone's width, and by keyboard alone (Chromium)", {timeout: 120000}, async () => {
    const driver = await launch("chromium", NODE_DIR, freshDir("phone"),
                                pathToFileURL(PAGE).href);
    try {
      const {page} = driver;
      await page.setViewport({width: 320, height: 640});
      await openPage(driver, pathToFileURL(PAGE).href);
      const dir = freshDir("phone-run");
      fs.writeFileSync(path.join(dir, "MOVIE.DAT"), sample);
      await driver.choose("input#catalogue", path.join(dir, "MOVIE.DAT"));
      assert.equal(await waitForOutcome(driver, CASES[0]), "completed");
      await waitFor(() => page.evaluate(() => document.querySelector("#files .pending") === null),
                    "the CSV and the workbook", 30000);
      const view = await page.evaluate(() => ({
        width: document.documentElement.scrollWidth,
        focused: document.activeElement.id,
        resultTop: document.querySelector("#result").getBoundingClientRect().top,
      }));
      assert.ok(view.width <= 320, `the page is ${view.width} px wide in a 320 px window`);
      assert.equal(view.focused, "result");
      assert.ok(view.resultTop >= 0 && view.resultTop < 640,
                `the result is scrolled into view (its top at ${view.resultTop} px)`);
      // From the result, Tab reaches the files and the preview; from the picker, the console.
      const links = await page.evaluate(
          () => [...document.querySelectorAll("#offers a")].map((a) => a.id));
      const order = [];
      for (let i = 0; i <= links.length + 1; i++) {
        await page.keyboard.press("Tab");
        order.push(await page.evaluate(
            () => document.activeElement.id || document.activeElement.className));
      }
      assert.deepEqual(order, [...links, "preview-frame", "choose-again"]);
      await page.focus("input#catalogue");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.id), "console");
      assert.deepEqual(await page.evaluate(() => window.pageErrors), []);
    } finally {
      await driver.close();
    }
  });
}
