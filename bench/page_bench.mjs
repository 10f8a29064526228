// The 65,535-record catalogues (random, then real-looking) converted in the page, opened from
// disk, in each engine (Chromium, Firefox, WebKit) against the native program on the same file
// in the same invocation. Prints
// figures; asserts no time.
//
//   node bench/page_bench.mjs INDEX_HTML NATIVE_REELOUT [ROUNDS]
//
// REELOUT_NODE_DIR names where puppeteer-core is installed (make web-node); REELOUT_ENGINES may
// name fewer engines. The page's own clock gives the times, from the file chosen (its change
// event) to the result shown (status, table link and preview in place), to the CSV's link and to
// the workbook's. The longest stall is the longest gap between timer ticks on the page's main
// thread from the file chosen to the last link.
//
// First, per engine, opened from disk and served from 127.0.0.1: the browser's own read of the
// file (a page that only awaits its arrayBuffer()) beside the page's result, in turns in one
// browser, and their ratio.
import {execFileSync, spawnSync} from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import {fileURLToPath, pathToFileURL} from "node:url";
import {ENGINES, launch} from "../tests/web/engines.mjs";

const [page, native, roundsArg] = process.argv.slice(2);
if (!page || !native) {
  console.error("usage: page_bench.mjs INDEX_HTML NATIVE_REELOUT [ROUNDS]");
  process.exit(2);
}
const rounds = Math.max(3, Number(roundsArg || 5));
// The ratio's two times each take a tenth of a second on a machine whose neighbours move single
// runs by a third: their medians get more runs.
const ratioRounds = Math.max(9, rounds);
const engines = (process.env.REELOUT_ENGINES || ENGINES.join(",")).split(",");
const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const RECORDS = 65535;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const spread = (values) => `${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)}`;

function nativeRuns(catalogue, runDir) {
  const ms = [];
  for (let i = 0; i <= rounds; i++) {
    fs.copyFileSync(catalogue, path.join(runDir, "MOVIE.DAT"));
    fs.rmSync(path.join(runDir, "MOVIE.DBF"), {force: true});
    const start = process.hrtime.bigint();
    const done = spawnSync(native, ["MOVIE.DAT", "MOVIE.DBF"], {cwd: runDir, stdio: "ignore"});
    const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
    if (done.status !== 0) throw new Error(`the native run ended with ${done.status}`);
    if (i > 0) ms.push(elapsed);  // the first is a warm-up
  }
  return ms;
}

async function waitFor(cond, what, deadlineMs) {
  const end = Date.now() + deadlineMs;
  for (;;) {
    const value = await cond();
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited ${deadlineMs} ms for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function pageRuns(engine, work, catalogue, nativeTable) {
  const driver = await launch(engine, process.env.REELOUT_NODE_DIR, path.join(work, engine),
                              pathToFileURL(page).href);
  const runs = [];
  try {
    for (let i = 0; i <= rounds; i++) {
      await driver.goto(pathToFileURL(page).href);
      await driver.evaluate(() => {
        const stall = {max: 0, last: performance.now(), on: true};
        window.stall = stall;
        const tick = () => {
          const now = performance.now();
          stall.max = Math.max(stall.max, now - stall.last);
          stall.last = now;
          if (stall.on) setTimeout(tick, 1);
        };
        setTimeout(tick, 1);
      });
      await driver.choose("input#catalogue", catalogue);
      const run = await waitFor(() => driver.evaluate(() => {
        const last = window.lastRun;
        const outcome = document.querySelector("#result").dataset.outcome;
        if (outcome && outcome !== "completed") return {failed: outcome};
        const done = last && last.timings && last.timings.xlsx &&
                     !document.querySelector("#pending");
        if (!done) return null;
        window.stall.on = false;
        return {status: last.status, length: last.tableLength, timings: last.timings,
                programMs: last.programMs, csvSize: last.csvSize, xlsxSize: last.xlsxSize,
                stall: window.stall.max};
      }), "the run and its files", 300000);
      if (run.failed || run.status !== 0 || run.length !== nativeTable.length) {
        throw new Error(`${engine}: the page did not write the native program's table`);
      }
      if (i > 0) runs.push(run);  // the first is a warm-up
    }
  } finally {
    await driver.close();
  }
  return runs;
}

// The page that only reads the chosen file, timed as the page times its own read.
const BARE_READ_PAGE = `<!doctype html>
<meta charset="utf-8">
<title>the read alone</title>
<input type="file" id="catalogue">
<script>
document.getElementById("catalogue").addEventListener("change", async (event) => {
  const chosen = performance.now();
  const bytes = await event.target.files[0].arrayBuffer();
  window.bareRead = {ms: performance.now() - chosen, length: bytes.byteLength};
});
</script>
`;
// A person takes longer than this to choose a file after the page opens; by then the worker the
// page starts on load has its module ready.
const SETTLE_MS = 1000;

// Serves the page and the bare read from 127.0.0.1, as any static host would.
async function servePages(files) {
  const server = http.createServer((request, response) => {
    const file = files[new URL(request.url, "http://host").pathname];
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {"Content-Type": "text/html; charset=utf-8"});
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {server, origin: `http://127.0.0.1:${server.address().port}`};
}

// One round of the bare read: the file chosen, its bytes in the page.
async function bareRead(driver, url, catalogue, size) {
  await driver.goto(url);
  await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
  await driver.choose("input#catalogue", catalogue);
  const read = await waitFor(() => driver.evaluate(() => window.bareRead || null),
                             "the bare read", 60000);
  if (read.length !== size) throw new Error(`the bare read got ${read.length} bytes`);
  return read.ms;
}

// One round of the page, to its result only.
async function pageResult(driver, url, catalogue, nativeTable) {
  await driver.goto(url);
  await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
  await driver.choose("input#catalogue", catalogue);
  const run = await waitFor(() => driver.evaluate(() => {
    const last = window.lastRun;
    const outcome = document.querySelector("#result").dataset.outcome;
    if (outcome && outcome !== "completed") return {failed: outcome};
    if (!last || !last.timings || last.timings.shown === undefined) return null;
    return {status: last.status, length: last.tableLength, programMs: last.programMs,
            ms: last.timings.shown - last.timings.chosen};
  }), "the result", 120000);
  if (run.failed || run.status !== 0 || run.length !== nativeTable.length) {
    throw new Error("the page did not write the native program's table");
  }
  return run;
}

// The bare read and the page's result in turns, in one browser on pages of one kind.
async function readBesideResult(engine, work, where, urls, catalogue, nativeTable) {
  const driver = await launch(engine, process.env.REELOUT_NODE_DIR,
                              path.join(work, `${engine}-${where.replace(/ /g, "-")}`),
                              urls.bare);  // xvfb-run takes no space in its directory
  const reads = [];
  const results = [];
  try {
    for (let i = 0; i <= ratioRounds; i++) {
      const read = await bareRead(driver, urls.bare, catalogue, fs.statSync(catalogue).size);
      const result = await pageResult(driver, urls.page, catalogue, nativeTable);
      if (i > 0) {  // the first is a warm-up
        reads.push(read);
        results.push(result);
      }
    }
  } finally {
    await driver.close();
  }
  return {reads, results};
}

async function printReadBesideResult(work, catalogue, nativeTable, nativeMs) {
  const barePath = path.join(work, "bare.html");
  fs.writeFileSync(barePath, BARE_READ_PAGE);
  const {server, origin} = await servePages({"/index.html": page, "/bare.html": barePath});
  const kinds = [
    ["from disk", {bare: pathToFileURL(barePath).href, page: pathToFileURL(page).href}],
    ["served", {bare: `${origin}/bare.html`, page: `${origin}/index.html`}],
  ];
  const ms = (values) => `${median(values).toFixed(0).padStart(5)} (${spread(values)})`.padEnd(16);
  console.log(`The read alone beside the page's result: ${RECORDS} records, a table of ` +
              `${nativeTable.length} bytes, the native program ${median(nativeMs).toFixed(0)} ms ` +
              `(${spread(nativeMs)}, ${nativeMs.length} runs); median of ${ratioRounds} runs ` +
              "(min-max), ms:");
  console.log(`  ${"engine".padEnd(9)} ${"opened".padEnd(9)} ${"bare read".padEnd(16)} ` +
              `${"page's result".padEnd(16)} ratio  ${"program in worker".padEnd(17)} native`);
  try {
    for (const engine of engines) {
      for (const [where, urls] of kinds) {
        const {reads, results} = await readBesideResult(engine, work, where, urls, catalogue,
                                                        nativeTable);
        const shown = results.map((r) => r.ms);
        console.log(`  ${engine.padEnd(9)} ${where.padEnd(9)} ${ms(reads)} ${ms(shown)} ` +
                    `${(median(shown) / median(reads)).toFixed(2).padStart(5)}  ` +
                    `${ms(results.map((r) => r.programMs)).padEnd(17)} ` +
                    `${(median(shown) / median(nativeMs)).toFixed(1)}x`);
      }
    }
  } finally {
    server.close();
  }
}

// A catalogue of this kind (make_catalogue.py random or real) in dir, and the native program's
// runs on it: their times and its table.
function catalogueAndNativeRuns(dir, kind) {
  const catalogue = path.join(dir, "MOVIE.DAT");
  execFileSync("python3", [path.join(source, "tools", "make_catalogue.py"), kind,
                           String(RECORDS), "1", catalogue]);
  const runDir = path.join(dir, "native");
  fs.mkdirSync(runDir);
  const nativeMs = nativeRuns(catalogue, runDir);
  return {catalogue, nativeMs, nativeTable: fs.readFileSync(path.join(runDir, "MOVIE.DBF"))};
}

// The same figures for a catalogue of real-looking records (make_catalogue.py real): short texts
// that repeat, as in a collection people keep, where the workbook's shared strings pay off.
async function realLookingFigures(work) {
  const dir = path.join(work, "real");
  fs.mkdirSync(dir);
  const {catalogue, nativeMs, nativeTable} = catalogueAndNativeRuns(dir, "real");
  const nativeMedian = median(nativeMs);
  console.log(`${RECORDS} real-looking records (a table of ${nativeTable.length} bytes), ` +
              `opened from disk, median of ${rounds} runs (min-max), ms:`);
  const line = (what, ms, ratio) => console.log(
      `  ${what.padEnd(38)} ${median(ms).toFixed(0).padStart(6)}  (${spread(ms)})` +
      (ratio ? `  ${(median(ms) / nativeMedian).toFixed(1)}x native` : ""));
  line("native program", nativeMs);
  for (const engine of engines) {
    const runs = await pageRuns(engine, path.join(dir, "engines"), catalogue, nativeTable);
    const t = (key, from = "chosen") => runs.map((r) => r.timings[key] - r.timings[from]);
    console.log(`${engine}:`);
    line("file chosen -> result shown", t("shown"), true);
    line("result shown -> CSV ready", t("csv", "shown"));
    line("result shown -> workbook ready", t("xlsx", "shown"));
    console.log(`  ${"workbook size, bytes".padEnd(38)} ${runs[0].xlsxSize}`);
  }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "page-bench-"));
try {
  const {catalogue, nativeMs, nativeTable} = catalogueAndNativeRuns(work, "random");
  const nativeMedian = median(nativeMs);
  await printReadBesideResult(work, catalogue, nativeTable, nativeMs);
  console.log(`${RECORDS} records (a table of ${nativeTable.length} bytes), opened from disk, ` +
              `median of ${rounds} runs (min-max), ms:`);
  const line = (what, ms, ratio) => console.log(
      `  ${what.padEnd(38)} ${median(ms).toFixed(0).padStart(6)}  (${spread(ms)})` +
      (ratio ? `  ${(median(ms) / nativeMedian).toFixed(1)}x native` : ""));
  line("native program", nativeMs);
  for (const engine of engines) {
    const runs = await pageRuns(engine, work, catalogue, nativeTable);
    const t = (key, from = "chosen") => runs.map((r) => r.timings[key] - r.timings[from]);
    console.log(`${engine}:`);
    line("file chosen -> file read by the page", t("read"));
    line("the program in the worker", runs.map((r) => r.programMs));
    line("file chosen -> result shown", t("shown"), true);
    line("file chosen -> CSV ready", t("csv"), true);
    line("result shown -> CSV ready", t("csv", "shown"));
    if (runs[0].timings.xlsx) {
      line("result shown -> workbook ready", t("xlsx", "shown"));
      console.log(`  ${"workbook size, bytes".padEnd(38)} ${runs[0].xlsxSize}`);
    }
    line("longest main-thread stall", runs.map((r) => r.stall));
  }
  await realLookingFigures(work);
} finally {
  fs.rmSync(work, {recursive: true, force: true});
}
