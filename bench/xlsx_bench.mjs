// The workbook builder (web/xlsx.js, its zip by zip.js) beside the one before it (web/xlsx.js at
// commit REELOUT_XLSX_BASE, 2ea4c3f unless set: every text its own shared string, a zip of its
// own deflated by CompressionStream), taken from git so that no copy of it lives in the tree;
// each in a worker of headless Chromium and Firefox, on the rows of two catalogues of 65535
// records converted by the native program: real-looking records (make_catalogue.py real) and
// random ones (make_catalogue.py random, as the page benchmark).
// Prints figures; asserts no time.
//
//   node bench/xlsx_bench.mjs NATIVE_REELOUT ZIP_LIBRARY_JS [ROUNDS]
//
// REELOUT_NODE_DIR names where puppeteer-core is installed (make web-node); CHROMIUM and FIREFOX
// may name the browsers (else chromium and firefox-esr on PATH; a browser not found is left out).
import {execFileSync} from "node:child_process";
import fs from "node:fs";
import {createRequire} from "node:module";
import os from "node:os";
import path from "node:path";
import {fileURLToPath} from "node:url";

const [native, zipLibrary, roundsArg] = process.argv.slice(2);
if (!native || !zipLibrary) {
  console.error("usage: xlsx_bench.mjs NATIVE_REELOUT ZIP_LIBRARY_JS [ROUNDS]");
  process.exit(2);
}
const rounds = Math.max(1, Number(roundsArg || 3));
const RECORDS = 65535;
const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const puppeteer = createRequire(path.join(process.env.REELOUT_NODE_DIR, "package.json"))(
    "puppeteer-core");
const library = execFileSync("python3", [
  "-B", "-c", "import sys; sys.path.insert(0, sys.argv[1]); import assemble; " +
  "sys.stdout.write(assemble.library_script(open(sys.argv[2], encoding='utf-8').read()))",
  path.join(source, "web"), zipLibrary], {encoding: "utf8", maxBuffer: 1 << 24});
const base = process.env.REELOUT_XLSX_BASE || "2ea4c3f";
let before = null;
try {
  before = execFileSync("git", ["-C", source, "show", `${base}:web/xlsx.js`],
                        {encoding: "utf8", maxBuffer: 1 << 24, stdio: ["ignore", "pipe", "ignore"]});
} catch {
  console.log(`xlsx_bench: ${base} is not a commit of this clone: no figures from before`);
}
const BUILDERS = [
  ...(before === null ? [] : [["today's builder", before]]),
  ["new builder", `${library}\n${fs.readFileSync(path.join(source, "web", "xlsx.js"), "utf8")}`],
];

function onPath(names) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of names) {
      if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
    }
  }
  return null;
}

// Code page 437's characters 0x80-0xFF, as a reader decodes them (0x00-0x7F are ASCII).
const CP437_HIGH = Buffer.from(
    "xwD8AOkA4gDkAOAA5QDnAOoA6wDoAO8A7gDsAMQAxQDJAOYAxgD0APYA8gD7APkA/wDWANwAogCjAKUApyCSAeEA7QDz" +
    "APoA8QDRAKoAugC/ABAjrAC9ALwAoQCrALsAkSWSJZMlAiUkJWElYiVWJVUlYyVRJVclXSVcJVslECUUJTQlLCUcJQAl" +
    "PCVeJV8lWiVUJWklZiVgJVAlbCVnJWglZCVlJVklWCVSJVMlayVqJRglDCWIJYQljCWQJYAlsQPfAJMDwAOjA8MDtQDE" +
    "A6YDmAOpA7QDHiLGA7UDKSJhIrEAZSJkIiAjISP3AEgisAAZIrcAGiJ/ILIAoCWgAA==",
    "base64").toString("utf16le");

// The table's rows as the page gives them to the builder: each value decoded, trailing spaces and
// NULs dropped. Runs in the worker.
function tableRows(table, CP437_HIGH) {
  const view = new DataView(table.buffer, table.byteOffset, table.byteLength);
  const rows = view.getUint32(4, true);
  const headerLength = view.getUint16(8, true);
  const rowLength = view.getUint16(10, true);
  const names = [];
  const widths = [];
  for (let at = 32; table[at] !== 0x0d; at += 32) {
    let end = at;
    while (table[end] !== 0) end++;
    names.push(String.fromCharCode(...table.subarray(at, end)));
    widths.push(table[at + 16]);
  }
  const out = [];
  for (let r = 0; r < rows; r++) {
    let at = headerLength + r * rowLength + 1;
    const row = [];
    for (const width of widths) {
      let end = at + width;
      while (end > at && (table[end - 1] === 0x20 || table[end - 1] === 0)) end--;
      let text = "";
      for (let i = at; i < end; i++) {
        text += table[i] < 0x80 ? String.fromCharCode(table[i]) : CP437_HIGH[table[i] - 0x80];
      }
      row.push(text);
      at += width;
    }
    out.push(row);
  }
  return {names, rows: out};
}

// Runs in the worker after a builder: builds the workbook `rounds` times.
function benchInWorker({table, high, rounds}) {
  const {names, rows} = tableRows(table, high);
  return (async () => {
    const ms = [];
    let size = 0;
    for (let i = 0; i < rounds; i++) {
      const started = performance.now();
      size = (await buildWorkbook(names, rows)).length;
      ms.push(performance.now() - started);
    }
    return {ms, size};
  })();
}

async function inBrowser(browser, builder, table) {
  const page = await browser.newPage();
  try {
    await page.goto("about:blank");
    const code = `${builder}\n${tableRows}\nself.onmessage = async (event) => {\n` +
                 `  try { self.postMessage(await (${benchInWorker})(event.data)); }\n` +
                 `  catch (error) { self.postMessage(String(error)); }\n};`;
    // The table in pieces: one message of it all is more than the protocol takes.
    await page.evaluate(() => { window.pieces = []; });
    const PIECE = 8 << 20;
    for (let at = 0; at < table.length; at += PIECE) {
      await page.evaluate((text) => {
        window.pieces.push(Uint8Array.from(atob(text), (ch) => ch.charCodeAt(0)));
      }, table.subarray(at, at + PIECE).toString("base64"));
    }
    return await page.evaluate((text, high, count) => new Promise((resolve, reject) => {
      const worker = new Worker(URL.createObjectURL(new Blob([text], {type: "text/javascript"})));
      worker.onmessage = (event) => resolve(event.data);
      worker.onerror = (event) => reject(new Error(event.message));
      const bytes = new Uint8Array(window.pieces.reduce((n, piece) => n + piece.length, 0));
      let at = 0;
      for (const piece of window.pieces) {
        bytes.set(piece, at);
        at += piece.length;
      }
      window.pieces = null;
      worker.postMessage({table: bytes, high, rounds: count}, [bytes.buffer]);
    }), code, CP437_HIGH, rounds);
  } finally {
    await page.close();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const engines = [
  {name: "Chromium", path: process.env.CHROMIUM || onPath(["chromium", "chromium-browser"]),
   options: {args: ["--disable-gpu", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync",
                    // Chromium's sandbox needs a user it can drop to; root has none to drop from.
                    ...(process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [])]}},
  {name: "Firefox", path: process.env.FIREFOX || onPath(["firefox-esr", "firefox"]),
   options: {browser: "firefox", protocol: "webDriverBiDi"}},
];
const work = fs.mkdtempSync(path.join(os.tmpdir(), "xlsx-bench-"));
try {
  const tables = [];
  for (const kind of ["real", "random"]) {
    const dir = path.join(work, kind);
    fs.mkdirSync(dir);
    execFileSync("python3", [path.join(source, "tools", "make_catalogue.py"), kind,
                             String(RECORDS), "1", path.join(dir, "MOVIE.DAT")]);
    execFileSync(native, ["MOVIE.DAT", "MOVIE.DBF"], {cwd: dir, stdio: "ignore"});
    const what = kind === "real" ? "real-looking" : "random";
    tables.push({what, table: fs.readFileSync(path.join(dir, "MOVIE.DBF"))});
  }
  console.log(`The workbook of the rows of ${RECORDS} records (31 columns), built in a worker ` +
              `from the rows in memory, median of ${rounds} (each round):`);
  for (const engine of engines) {
    if (!engine.path) {
      console.log(`${engine.name}: not found, left out`);
      continue;
    }
    const profile = fs.mkdtempSync(path.join(work, "profile-"));
    const browser = await puppeteer.launch({executablePath: engine.path, headless: true,
                                            userDataDir: profile, protocolTimeout: 600000,
                                            ...engine.options});
    try {
      for (const {what, table} of tables) {
        for (const [who, builder] of BUILDERS) {
          const figures = await inBrowser(browser, builder, table);
          if (typeof figures === "string") throw new Error(`${engine.name}: ${figures}`);
          const {ms, size} = figures;
          console.log(`${engine.name}, ${what}, ${who.padEnd(15)}: ` +
                      `${median(ms).toFixed(0).padStart(5)} ms ` +
                      `(${ms.map((m) => m.toFixed(0)).join(", ")}), ${size} bytes`);
        }
      }
    } finally {
      await browser.close();
    }
  }
} finally {
  fs.rmSync(work, {recursive: true, force: true});
}
