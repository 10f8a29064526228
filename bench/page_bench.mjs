// The 65,535-record catalogue converted in the page (headless Chromium, opened from disk) against
// the native program on the same file. Prints figures; asserts no time.
//
//   node bench/page_bench.mjs INDEX_HTML NATIVE_REELOUT [ROUNDS]
//
// REELOUT_NODE_DIR names where puppeteer-core is installed (make web-node); CHROMIUM may name the
// browser. The page's figure runs from handing it the file to #result[data-status], so it holds
// the worker's start, the run, and the CSV and preview made after it.
import {execFileSync, spawnSync} from "node:child_process";
import fs from "node:fs";
import {createRequire} from "node:module";
import os from "node:os";
import path from "node:path";
import {fileURLToPath, pathToFileURL} from "node:url";

const [page, native, roundsArg] = process.argv.slice(2);
if (!page || !native) {
  console.error("usage: page_bench.mjs INDEX_HTML NATIVE_REELOUT [ROUNDS]");
  process.exit(2);
}
const rounds = Math.max(3, Number(roundsArg || 5));
const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const puppeteer = createRequire(path.join(process.env.REELOUT_NODE_DIR, "package.json"))(
    "puppeteer-core");
const RECORDS = 65535;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const spread = (values) => `${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)}`;

const work = fs.mkdtempSync(path.join(os.tmpdir(), "page-bench-"));
try {
  const catalogue = path.join(work, "MOVIE.DAT");
  execFileSync("python3", [path.join(source, "tools", "make_catalogue.py"), "random",
                           String(RECORDS), "1", catalogue]);
  const runDir = path.join(work, "native");
  fs.mkdirSync(runDir);
  const nativeMs = [];
  for (let i = 0; i <= rounds; i++) {
    fs.copyFileSync(catalogue, path.join(runDir, "MOVIE.DAT"));
    fs.rmSync(path.join(runDir, "MOVIE.DBF"), {force: true});
    const start = process.hrtime.bigint();
    const done = spawnSync(native, ["MOVIE.DAT", "MOVIE.DBF"], {cwd: runDir, stdio: "ignore"});
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    if (done.status !== 0) throw new Error(`the native run ended with ${done.status}`);
    if (i > 0) nativeMs.push(ms);  // the first is a warm-up
  }
  const nativeTable = fs.readFileSync(path.join(runDir, "MOVIE.DBF"));

  const chromium = process.env.CHROMIUM ||
                   execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
  const profile = path.join(work, "profile");
  const home = path.join(work, "home");
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: chromium, headless: true, args, userDataDir: profile, protocolTimeout: 300000,
    env: {...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
          XDG_CACHE_HOME: path.join(home, ".cache")},
  });
  const pageMs = [];
  const programMs = [];
  try {
    const tab = await browser.newPage();
    for (let i = 0; i <= rounds; i++) {
      await tab.goto(pathToFileURL(page).href);
      const input = await tab.$("input#catalogue");
      const start = Date.now();
      await input.uploadFile(catalogue);
      await tab.waitForSelector("#result[data-status]", {timeout: 120000});
      const ms = Date.now() - start;
      const run = await tab.evaluate(() => ({
        status: window.lastRun.status, length: window.lastRun.table.length,
        programMs: window.lastRun.programMs, head: Array.from(window.lastRun.table.subarray(0, 32)),
      }));
      if (run.status !== 0 || run.length !== nativeTable.length ||
          !Buffer.from(run.head).equals(nativeTable.subarray(0, 32))) {
        throw new Error("the page did not write the native program's table");
      }
      if (i > 0) {
        pageMs.push(ms);
        programMs.push(run.programMs);
      }
    }
  } finally {
    await browser.close();
  }
  const line = (what, ms) =>
    console.log(`  ${what.padEnd(30)} ${median(ms).toFixed(0).padStart(6)}  (${spread(ms)})`);
  console.log(`${RECORDS} records (a table of ${nativeTable.length} bytes), ` +
              `median of ${rounds} runs (min-max), ms:`);
  line("native program", nativeMs);
  line("page: the program in a worker", programMs);
  line("page: file given to result", pageMs);
  console.log(`  ${"page / native".padEnd(30)} ${(median(pageMs) / median(nativeMs)).toFixed(1)}x`);
} finally {
  fs.rmSync(work, {recursive: true, force: true});
}
