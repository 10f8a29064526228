// The workbook builder (web/xlsx.js) in a worker of headless Chromium and Firefox, as the page
// runs it: 65535 rows of random catalogue text (the page benchmark's catalogue: every column
// random bytes) and 65535 rows of plain catalogue text. Prints figures; asserts no time.
//
//   node bench/xlsx_bench.mjs [ROUNDS]
//
// REELOUT_NODE_DIR names where puppeteer-core is installed (make web-node); CHROMIUM and FIREFOX
// may name the browsers (else chromium and firefox-esr on PATH; a browser not found is left out).
import fs from "node:fs";
import {createRequire} from "node:module";
import os from "node:os";
import path from "node:path";
import {fileURLToPath} from "node:url";

const rounds = Math.max(1, Number(process.argv[2] || 3));
const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const puppeteer = createRequire(path.join(process.env.REELOUT_NODE_DIR, "package.json"))(
    "puppeteer-core");
const builder = fs.readFileSync(path.join(source, "web", "xlsx.js"), "utf8");

function onPath(names) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of names) {
      if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
    }
  }
  return null;
}

// Runs in the worker after the builder: makes the rows, then builds each kind `rounds` times.
function benchInWorker(rounds) {
  const WIDTHS = [50, 50, 20, 18, 4, 3, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 5, 5, 4, 5, 5, 8,
                  6, 9, 70, 70, 70, 70, 70, 70, 70];
  let state = 1;
  const random = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = (list) => list[Math.floor(random() * list.length)];
  // Code page 437's glyphs stand in for the bytes 0x80-0xFF: any characters of 2 and 3 bytes do.
  const glyph = (b) => String.fromCharCode(b < 0x80 ? b : b < 0xb0 ? 0xc0 + b : 0x2500 + b);
  const randomValue = (width) => {
    let text = "";
    for (let n = Math.floor(random() * (width + 1)); n > 0; n--) {
      text += glyph(Math.floor(random() * 256));
    }
    return text.replace(/[ \0]+$/, "");
  };
  const WORDS = ("the a of and night train lady river house man woman city last first return " +
                 "secret blue red summer winter love war story king queen dark road home island " +
                 "moon star gold journey ghost heart sea mountain west east holiday letter")
      .split(" ");
  const FIRST = "Ann Tom Jack Rosa Sam Chlo\u00e9 Andr\u00e9 Mary John Peter Anna Luis".split(" ");
  const LAST = "Keller Brandt Dunmore Vidal Okafor Martin Roux Smith Garcia M\u00fcller".split(" ");
  const words = (least, most, width) => {
    const list = [];
    for (let n = least + Math.floor(random() * (most - least + 1)); n > 0; n--) {
      list.push(pick(WORDS));
    }
    const text = list.join(" ");
    return (text.charAt(0).toUpperCase() + text.slice(1)).slice(0, width).trimEnd();
  };
  const person = () => `${pick(FIRST)} ${pick(LAST)}`;
  // Most columns of a real catalogue are short or empty: a few actors, a line or two of text.
  const plainRow = (r) => {
    const title = words(1, 6, 50);
    const actors = Math.floor(random() * 5);
    const lines = Math.floor(random() * 4);
    return [title, title, random() < 0.8 ? person() : "", random() < 0.2 ? `Series ${r % 20}` : "",
            String(1930 + Math.floor(random() * 70)), String(80 + Math.floor(random() * 80)),
            ...WIDTHS.slice(6, 16).map((_, k) => (k < actors ? person() : "")),
            pick(["", "N/R", "*", "**", "** \u00bd", "***", "****"]), pick(["", "G", "PG", "R"]),
            `A${String(1 + (r >> 3)).padStart(3, "0")}`,
            String(Math.floor(random() * 6000)).padStart(5, "0"), pick(["VHS", "BETA", "Disc"]),
            pick(["Original", "Copy"]), pick(["Mono", "Stereo"]), pick(["Color", "B&W"]),
            ...WIDTHS.slice(24).map((_, k) => (k < lines ? words(5, 12, 70) : ""))];
  };
  const names = WIDTHS.map((_, c) => `COLUMN${c + 1}`);
  return (async () => {
    const figures = [];
    for (const [kind, makeRow] of [["random catalogue text", () => WIDTHS.map(randomValue)],
                                   ["plain catalogue text", plainRow]]) {
      const rows = Array.from({length: 65535}, (_, r) => makeRow(r));
      const ms = [];
      let size = 0;
      for (let i = 0; i < rounds; i++) {
        const started = performance.now();
        size = (await buildWorkbook(names, rows)).length;
        ms.push(performance.now() - started);
      }
      figures.push({kind, ms, size});
    }
    return figures;
  })();
}

async function inBrowser(browser) {
  const page = await browser.newPage();
  try {
    await page.goto("about:blank");
    const code = `${builder}\nself.onmessage = async (event) => {\n` +
                 `  try { self.postMessage(await (${benchInWorker})(event.data)); }\n` +
                 `  catch (error) { self.postMessage(String(error)); }\n};`;
    return await page.evaluate((text, count) => new Promise((resolve, reject) => {
      const worker = new Worker(URL.createObjectURL(new Blob([text], {type: "text/javascript"})));
      worker.onmessage = (event) => resolve(event.data);
      worker.onerror = (event) => reject(new Error(event.message));
      worker.postMessage(count);
    }), code, rounds);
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
  console.log(`The workbook of 65535 rows x 31 columns, built in a worker (median of ${rounds}):`);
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
      const figures = await inBrowser(browser);
      if (typeof figures === "string") throw new Error(`${engine.name}: ${figures}`);
      for (const {kind, ms, size} of figures) {
        console.log(`${engine.name}, ${kind}: ${median(ms).toFixed(0)} ms ` +
                    `(${ms.map((m) => m.toFixed(0)).join(", ")}), ${(size / 1e6).toFixed(1)} MB`);
      }
    } finally {
      await browser.close();
    }
  }
} finally {
  fs.rmSync(work, {recursive: true, force: true});
}
