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
import {execFileSync, spawnSync} from "node:child_process";
import fs from "node:fs";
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

// The same figures for a catalogue of real-looking records (make_catalogue.py real): short texts
// that repeat, as in a collection people keep, where the workbook's shared strings pay off.
async function realLookingFigures(work) {
  const dir = path.join(work, "real");
  fs.mkdirSync(dir);
  const catalogue = path.join(dir, "MOVIE.DAT");
  execFileSync("python3", [path.join(source, "tools", "make_catalogue.py"), "real",
                           String(RECORDS), "1", catalogue]);
  const runDir = path.join(dir, "native");
  fs.mkdirSync(runDir);
  const nativeMs = nativeRuns(catalogue, runDir);
  const nativeTable = fs.readFileSync(path.join(runDir, "MOVIE.DBF"));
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
  const catalogue = path.join(work, "MOVIE.DAT");
  execFileSync("python3", [path.join(source, "tools", "make_catalogue.py"), "random",
                           String(RECORDS), "1", catalogue]);
  const runDir = path.join(work, "native");
  fs.mkdirSync(runDir);
  const nativeMs = nativeRuns(catalogue, runDir);
  const nativeTable = fs.readFileSync(path.join(runDir, "MOVIE.DBF"));
  const nativeMedian = median(nativeMs);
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
