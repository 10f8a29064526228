// The page in headless Chromium, served from 127.0.0.1 and opened from disk, beside the native
// build on the same catalogues: the exit status, the console bytes and the table must be the same,
// byte for byte; after a completed run the downloaded CSV must hold the rows dbfread reads from the
// downloaded table, and the preview must show them; after a stop nothing is offered. No request
// may leave the page's own origin, and the chosen file must be as it was.
//
// REELOUT_PAGE (index.html), REELOUT_NATIVE (the native program) and REELOUT_NODE_DIR (where
// puppeteer-core is installed) come from make check-web; CHROMIUM may name the browser.
import assert from "node:assert/strict";
import {execFileSync, spawnSync} from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import {createRequire} from "node:module";
import os from "node:os";
import path from "node:path";
import {after, before, test} from "node:test";
import {fileURLToPath, pathToFileURL} from "node:url";

const SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const PAGE = requiredPath("REELOUT_PAGE");
const NATIVE = requiredPath("REELOUT_NATIVE");
const NODE_DIR = requiredPath("REELOUT_NODE_DIR");
const puppeteer = createRequire(path.join(NODE_DIR, "package.json"))("puppeteer-core");
// Debian's interpreter: dbfread is Debian's package.
const PYTHON = "/usr/bin/python3";
const RECORD = 851;

function requiredPath(name) {
  const value = process.env[name];
  if (!value || !fs.existsSync(value)) throw new Error(`${name} must name an existing file`);
  return value;
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error("no chromium on PATH (tools/install-deps web), and CHROMIUM is not set");
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "page-test-"));
let caseNumber = 0;
function caseDir(what) {
  const dir = path.join(work, `${++caseNumber}-${what}`);
  fs.mkdirSync(dir);
  return dir;
}

function tableName(name) {
  const dot = name.lastIndexOf(".");
  return (dot > 0 ? name.slice(0, dot) : name) + ".DBF";
}

const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

// Size, time of change and the bytes of the first 64 MiB: enough to tell a file was written, also
// for one far too large to read whole.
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

const version1 = Buffer.from(sample);
assert.equal(version1.subarray(RECORD, RECORD + 6).toString("latin1"), "\x05RX200");
version1.write("RX100", RECORD + 1, "latin1");

const CASES = [
  {title: "the sample", name: "MOVIE.DAT", write: bytesOf(sample)},
  {title: "1000 random records", name: "MOVIE.DAT", write: bytesOf(randomCatalogue(1000, 1))},
  {title: "1200 random records, dropped on the page", name: "MOVIE.DAT", drop: true,
   write: bytesOf(randomCatalogue(1200, 3))},
  {title: "a part record after the last whole one", name: "MOVIE.DAT",
   write: bytesOf(Buffer.concat([sample, Buffer.alloc(500, 0x41)]))},
  {title: "no movie records", name: "MOVIE.DAT", write: bytesOf(sample.subarray(0, 2 * RECORD))},
  {title: "spaces and accents in the name", name: "Mes films \u00e9t\u00e9.dat",
   write: bytesOf(sample)},
  {title: "a name without an extension", name: "catalogue", write: bytesOf(sample)},
  {title: "the version 1.0 stop", name: "MOVIE.DAT", write: bytesOf(version1)},
  ...[0, 1, 850, 851, 1000, 2 * RECORD - 1].map((size) => ({
    title: `cut to ${size} bytes`, name: "MOVIE.DAT", write: bytesOf(sample.subarray(0, size)),
  })),
  {title: "named as its own table", name: "MOVIE.DBF", drop: true, write: bytesOf(sample)},
  {title: "65535 records", name: "BIG.DAT", write: sparse(65535 * RECORD), big: true},
  {title: "65536 records: too many", name: "BIG.DAT", write: sparse(65536 * RECORD)},
  // Far more than a browser could copy into memory: only the blocks the program reads are read.
  {title: "64 GiB: too many, and read no further than the program asks", name: "HUGE.DAT",
   write: sparse(2 ** 36), mostCopied: 256 * 1024},
];

// --- the native run --------------------------------------------------------------------------

function runNative(c) {
  const dir = caseDir("native");
  c.write(path.join(dir, c.name));
  const done = spawnSync(NATIVE, [c.name, tableName(c.name)],
                         {cwd: dir, stdio: ["ignore", "pipe", "pipe"], timeout: 60000});
  assert.equal(done.error, undefined, `the native run: ${done.error}`);
  const tablePath = path.join(dir, tableName(c.name));
  const table = fs.existsSync(tablePath) ? fs.readFileSync(tablePath) : null;
  fs.rmSync(dir, {recursive: true});
  return {status: done.status, console: done.stdout, table};
}

// --- the browser -----------------------------------------------------------------------------

let browser;
let browserSession;
let profile;
const downloads = new Map();  // guid -> {name, done}

before(async () => {
  profile = fs.mkdtempSync(path.join(work, "profile-"));
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  // Chromium's sandbox needs a user it can drop to; root has none to drop from.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  // Its crash reports and caches go under HOME and the XDG directories: here, not the user's.
  const home = path.join(profile, "home");
  const env = {...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
               XDG_CACHE_HOME: path.join(home, ".cache")};
  browser = await puppeteer.launch({executablePath: findChromium(), headless: true, args, env,
                                    userDataDir: profile, protocolTimeout: 120000});
  browserSession = await browser.target().createCDPSession();
  await browserSession.send("Browser.setDownloadBehavior",
                            {behavior: "allowAndName", downloadPath: work, eventsEnabled: true});
  browserSession.on("Browser.downloadWillBegin", (event) => {
    downloads.set(event.guid, {name: event.suggestedFilename, state: "inProgress"});
  });
  browserSession.on("Browser.downloadProgress", (event) => {
    const download = downloads.get(event.guid);
    if (download) download.state = event.state;
  });
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(work, {recursive: true, force: true});
});

// Waits for cond() to hold, or fails with the message after the deadline.
async function waitFor(cond, what, deadlineMs) {
  const end = Date.now() + deadlineMs;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error(`waited ${deadlineMs} ms for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Clicks the link and returns the downloaded file's name and bytes.
async function download(page, selector) {
  const known = new Set(downloads.keys());
  await page.click(selector);
  let guid;
  await waitFor(() => {
    guid = [...downloads.keys()].find(
        (g) => !known.has(g) && downloads.get(g).state !== "inProgress");
    return guid !== undefined;
  }, `the download of ${selector}`, 30000);
  const {name, state} = downloads.get(guid);
  assert.equal(state, "completed", `the download of ${selector}`);
  const file = path.join(work, guid);
  const bytes = fs.readFileSync(file);
  fs.rmSync(file);
  return {name, bytes};
}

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
  return {server, requests, url: `http://127.0.0.1:${server.address().port}/index.html`};
}

// A new tab on the page; every request it makes and every error it reports are noted.
async function openPage(url) {
  const page = await browser.newPage();
  const seen = {requests: [], errors: []};
  page.on("request", (request) => seen.requests.push(request.url()));
  page.on("pageerror", (error) => seen.errors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") seen.errors.push(message.text());
  });
  await page.evaluateOnNewDocument(() => {
    window.policyViolations = [];
    document.addEventListener("securitypolicyviolation",
                              (event) => window.policyViolations.push(event.blockedURI));
  });
  await page.goto(url);
  return {page, seen};
}

async function giveFile(page, c, file) {
  if (!c.drop) {
    const input = await page.$("input#catalogue");
    await input.uploadFile(file);
    return;
  }
  const base64 = fs.readFileSync(file).toString("base64");  // no drop case is large
  await page.evaluate((name, data) => {
    const bytes = Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name));
    document.body.dispatchEvent(new DragEvent("drop", {dataTransfer: transfer, bubbles: true}));
  }, c.name, base64);
}

// What the page shows and holds once the run has ended.
async function runInPage(page, c) {
  const dir = caseDir("page");
  const file = path.join(dir, c.name);
  c.write(file);
  const before = fingerprint(file);
  await giveFile(page, c, file);
  await page.waitForSelector("#result[data-status]", {timeout: c.big ? 120000 : 30000});
  const shown = await page.evaluate(() => {
    const run = window.lastRun;
    const base64 = (bytes) => {
      let text = "";
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    };
    return {
      dataStatus: document.querySelector("#result").dataset.status,
      status: run.status,
      console: base64(run.console),
      consoleText: document.querySelector("pre#console").textContent,
      outcome: document.querySelector("#outcome").textContent,
      table: run.table && run.table.length <= (1 << 20) ? base64(run.table) : null,
      tableLength: run.table ? run.table.length : null,
      tableIsCatalogue: run.tableIsCatalogue,
      copiedBytes: run.copiedBytes,
      offered: ["a#table", "a#csv", "table#preview"].filter((s) => document.querySelector(s)),
      violations: window.policyViolations,
    };
  });
  assert.equal(fingerprint(file), before, "the chosen file was changed");
  shown.dir = dir;
  shown.file = file;
  return shown;
}

function preview(page) {
  return page.evaluate(() => ({
    head: [...document.querySelectorAll("table#preview thead th")].map((th) => th.textContent),
    rows: [...document.querySelectorAll("table#preview tbody tr")].map(
        (tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent)),
  }));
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

async function checkCase(page, c) {
  const native = runNative(c);
  const shown = await runInPage(page, c);
  assert.equal(shown.status, native.status, "the exit status");
  assert.equal(shown.dataStatus, String(native.status), "#result's data-status");
  assertSameBytes(native.console, Buffer.from(shown.console, "base64"), "the console bytes");
  assert.equal(shown.consoleText, native.console.toString("utf8"), "pre#console's text");
  assert.deepEqual(shown.violations, [], "requests the page's policy refused");
  if (c.mostCopied !== undefined) {
    assert.ok(shown.copiedBytes <= c.mostCopied,
              `the page copied ${shown.copiedBytes} bytes of the file, more than ${c.mostCopied}`);
  }
  if (c.name === tableName(c.name)) {
    // The program refused to write over its catalogue: the "table" is the catalogue itself.
    assert.ok(shown.tableIsCatalogue, "the page's table is the catalogue");
    assertSameBytes(fs.readFileSync(shown.file), native.table, "the catalogue as its own table");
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
    fs.rmSync(shown.dir, {recursive: true});
    return;
  }
  assert.deepEqual(shown.offered, ["a#table", "a#csv", "table#preview"]);
  const table = await download(page, "a#table");
  assert.equal(table.name, tableName(c.name), "the table's download name");
  assertSameBytes(native.table, table.bytes, "the downloaded table");
  const csv = await download(page, "a#csv");
  assert.equal(csv.name, tableName(c.name).replace(/\.DBF$/, ".csv"), "the CSV's download name");
  fs.writeFileSync(path.join(shown.dir, "table.dbf"), table.bytes);
  fs.writeFileSync(path.join(shown.dir, "rows.csv"), csv.bytes);
  const checked = spawnSync(PYTHON, [path.join(SOURCE, "tests", "web", "csv_check.py"),
                                     path.join(shown.dir, "table.dbf"),
                                     path.join(shown.dir, "rows.csv")],
                            {encoding: "utf8", maxBuffer: 1 << 28});
  assert.equal(checked.status, 0, `csv_check.py: ${checked.stdout}${checked.stderr}`);
  const read = JSON.parse(checked.stdout);
  assert.equal(read.columns.length, 31);
  const shownPreview = await preview(page);
  assert.deepEqual(shownPreview.head, read.columns, "the preview's head");
  assert.deepEqual(shownPreview.rows, read.rows, "the preview's rows");
  fs.rmSync(shown.dir, {recursive: true});
}

function checkNoOtherOrigin(seen, origin) {
  for (const url of seen.requests) {
    const ok = url === origin.page || url.startsWith(origin.blob);
    assert.ok(ok, `a request to ${url}`);
  }
  assert.deepEqual(seen.errors, [], "errors the page reported");
}

for (const mode of ["served from 127.0.0.1", "opened from disk"]) {
  // A hang fails here, in minutes, with the case it hung in.
  test(`the page ${mode}`, {timeout: 240000}, async (t) => {
    let server = null;
    let url = pathToFileURL(PAGE).href;
    if (mode.startsWith("served")) {
      server = await startServer();
      url = server.url;
    }
    const {page, seen} = await openPage(url);
    const blobPrefix = `blob:${server ? new URL(url).origin : "null"}/`;
    try {
      for (const c of CASES) {
        await t.test(c.title, async () => {
          await page.goto(url);
          await checkCase(page, c);
        });
      }
      checkNoOtherOrigin(seen, {page: url, blob: blobPrefix});
      if (server) {
        assert.ok(server.requests.every((r) => r === "/index.html"),
                  `the server saw ${server.requests.join(", ")}`);
      }
    } finally {
      await page.close();
      if (server) server.server.close();
    }
  });
}

test("at a phone's width, and by keyboard alone", {timeout: 60000}, async () => {
  const {page, seen} = await openPage(pathToFileURL(PAGE).href);
  try {
    await page.setViewport({width: 320, height: 640});
    const c = CASES[0];
    await runInPage(page, c).then((shown) => fs.rmSync(shown.dir, {recursive: true}));
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 320, `the page is ${width} px wide in a 320 px window`);
    // Tab from the top reaches the file picker, the console, both files and the preview, in order.
    await page.evaluate(() => document.activeElement.blur());
    const order = [];
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press("Tab");
      order.push(await page.evaluate(
          () => document.activeElement.id || document.activeElement.className));
    }
    assert.deepEqual(order.slice(0, 5), ["catalogue", "console", "table", "csv", "preview-frame"]);
    assert.deepEqual(seen.errors, []);
  } finally {
    await page.close();
  }
});
