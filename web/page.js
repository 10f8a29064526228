// The page: reads the chosen or dropped catalogue, hands its bytes to a worker that runs the
// program, shows the console text and the progress as they come, and after a completed run
// offers the table, a preview, then the CSV and the workbook as each is made.
"use strict";

const RECORD_SIZE = 851;
const MOST_RECORDS = 65535;
// Of a file too large to be a catalogue, the page reads only this much: the program reads its
// first records, then refuses it.
const TOO_LARGE_READ = 128 * 1024;
const CONSOLE_LINES = 1000;
const BLOCK_LINES = 40;
// A run's first console lines wait this long before they reach the screen, and then the screen
// follows once a frame: a quick run shows its console once, with its result. In WebKit, painting
// them in the middle of a run held this thread for 5 to 20 ms, with the table's pieces and the
// result behind it.
const CONSOLE_FIRST_MS = 100;

const picker = document.getElementById("catalogue");
const consoleArea = document.getElementById("console");
const consoleNote = document.getElementById("console-note");
const progress = document.getElementById("progress");
const progressLabel = document.getElementById("progress-label");
const stopButton = document.getElementById("stop");
const result = document.getElementById("result");
const outcome = document.getElementById("outcome");
const explanation = document.getElementById("explanation");
const offers = document.getElementById("offers");
const again = document.getElementById("again");
const chooseAgain = document.getElementById("choose-again");
const workerUrl = URL.createObjectURL(
    new Blob([document.getElementById("worker-source").textContent], {type: "text/javascript"}));

// A worker starts its module (and warms it up) as soon as it is made, so one is kept ready for
// the next file: made when the page opens and again once a run's worker has ended, not while a
// run reads its file or converts it. A worker that fails before its run has a handler keeps the
// reason for it.
// Beside it, helpers (the same script, named so) that write shares of the CSV and deflate the
// workbook's parts: the page starts them and joins each to the worker by a channel of its own,
// as a worker started from inside another at times never ended on two busy cores. The worker
// does their work itself when one fails or none starts; ending the worker ends its helpers.
const HELPERS = 3;
function makeWorker() {
  const worker = new Worker(workerUrl);
  worker.onerror = (event) => {
    event.preventDefault();
    worker.failure = event.message || "the worker could not start";
  };
  const helpers = [];
  const ports = [];
  try {
    for (let i = 0; i < HELPERS; i++) {
      const helper = new Worker(workerUrl, {name: "helper"});
      helper.onerror = (event) => {
        event.preventDefault();
        worker.postMessage({kind: "helper-failed", index: i});
      };
      const channel = new MessageChannel();
      helper.postMessage({port: channel.port1}, [channel.port1]);
      helpers.push(helper);
      ports.push(channel.port2);
    }
  } catch {
    // Those started are used; the worker does the rest.
  }
  worker.postMessage({kind: "helpers", ports}, ports);
  const terminate = worker.terminate.bind(worker);
  worker.terminate = () => {
    terminate();
    for (const helper of helpers) helper.terminate();
  };
  return worker;
}
let spareWorker = makeWorker();
// A run's worker that has done its part; the next run's is made now.
function retire(run) {
  run.worker.terminate();
  if (!spareWorker) spareWorker = makeWorker();
}
// A worker's messages go to its own run, and only while it is the run under way; what a completed
// run makes afterwards (the CSV, the workbook) goes to it only while the page shows its result.
let current = null;  // the run under way: {worker, file, ...}
let displayed = null;  // the run whose result the page shows, or will
let fileUrls = [];
let workbookTimer = 0;

// A count with its thousands marked as English marks them (65,535): the first toLocaleString of a
// page costs some 20 ms in Chromium, on the way to the result.
const withCommas = (n) => String(n).replace(/\B(?=(\d{3})+$)/g, ",");
const plural = (n, one, many) => `${withCommas(n)} ${n === 1 ? one : many}`;

// What the last run left, for a look from the browser's developer tools (and the page's tests).
window.lastRun = null;

function element(tag, properties, children) {
  const node = Object.assign(document.createElement(tag), properties || {});
  if (children) node.append(...children);
  return node;
}

function clearOffers() {
  for (const url of fileUrls) URL.revokeObjectURL(url);
  fileUrls = [];
  clearTimeout(workbookTimer);
  offers.replaceChildren();
  offers.hidden = true;
}

function download(id, label, blob, name) {
  const url = URL.createObjectURL(blob);
  fileUrls.push(url);
  return element("a", {id, href: url, download: name, className: "download", textContent: label});
}

// The rows that come with the result at once, the rest a few at a time: laying out 3,100 cells in
// one go would hold the page for longer than a tenth of a second.
const PREVIEW_STEP = 5;

// `rows` are the first of the `count` rows it shows; add() brings the others as they come.
function showPreview(columns, rows, count, total) {
  const caption = element("caption", {
    id: "preview-caption",
    textContent: count < total ? `The first ${count} of ${withCommas(total)} rows`
                 : total === 1 ? "The one row" : `All ${withCommas(total)} rows`,
  });
  const head = element("thead", {}, [
    element("tr", {}, columns.map((name) => element("th", {scope: "col", textContent: name}))),
  ]);
  const rowElement = (row) => element("tr", {}, row.map(
      (value) => element("td", {textContent: value})));
  const body = element("tbody", {}, rows.map(rowElement));
  const table = element("table", {id: "preview"}, [caption, head, body]);
  // No screen shows all the columns, a phone's only the first: the page says so outside the
  // table, where no scrolling hides it.
  const hint = element("p", {
    id: "preview-hint", className: "hint",
    textContent: `${columns.length - 1} more columns lie to the right of ${columns[0]}: ` +
                 "scroll the table sideways to see them.",
  });
  // A region of its own, so that a keyboard can scroll the wide table.
  const frame = element("div", {className: "preview-frame", tabIndex: 0}, [table]);
  frame.setAttribute("role", "region");
  frame.setAttribute("aria-labelledby", "preview-caption");
  frame.setAttribute("aria-describedby", "preview-hint");
  const all = [...rows];
  let shown = all.length;
  let waiting = false;  // for rows still to come
  // The next rows on a later turn, or once they come.
  function later() {
    if (shown < all.length) setTimeout(more, 0);
    else waiting = true;
  }
  function more() {
    waiting = false;
    if (!table.isConnected) return;
    const next = all.slice(shown, shown + PREVIEW_STEP);
    body.append(...next.map(rowElement));
    shown += next.length;
    if (shown >= count) table.removeAttribute("aria-busy");
    else later();
  }
  if (shown < count) {
    table.setAttribute("aria-busy", "true");
    later();
  }
  return {
    nodes: [hint, frame],
    add(later) {
      all.push(...later);
      if (waiting) more();
    },
  };
}

// The program's last line: what it said when it stopped.
function lastLine(text) {
  const lines = text.split("\r\n").filter((line) => line.trim() !== "");
  return lines.length ? lines[lines.length - 1] : "";
}

// What the program's last line most likely means for this file, and what to do.
function explain(line, file) {
  const name = file.name;
  if (line.includes("Input file is not a version 2.0 file!")) {
    const table = /\.dbf$/i.test(name) ?
        ` ${name} looks like a table made by an earlier conversion: choose the catalogue it was ` +
        "made from (usually MOVIE.DAT) instead." : " Choose the catalogue, usually MOVIE.DAT.";
    return "This file is not a version 2.0 movie catalogue: its second record does not carry " +
           `the version mark.${table} Your file was not changed.`;
  }
  if (line.includes("Input file has too many records!")) {
    return "The file is far larger than any catalogue (65,535 records at most), so it is not " +
           "one. The page read only its first bytes; nothing was written.";
  }
  if (line.includes("Error on input file") && line.includes("Error 100")) {
    if (file.size < 2 * RECORD_SIZE) {
      return `The file is ${file.size} bytes long, shorter than the two records ` +
             `(${2 * RECORD_SIZE} bytes) every catalogue begins with: it is not a catalogue, ` +
             "or only the start of one was copied. Choose the whole MOVIE.DAT.";
    }
    return "A record came up short. Choose the file again; if this keeps happening, the file " +
           "is damaged.";
  }
  if (line.includes("Error on output file") && line.includes("Error 5") &&
      /\.dbf$/i.test(name)) {
    return `The table would be named ${name}, the name of the file chosen, and the program ` +
           "never writes over its catalogue. Rename the file (to MOVIE.DAT, say) and choose it " +
           "again.";
  }
  return "The program stopped on this file and wrote no complete table. The table of messages " +
         "in the program's README says what each line means.";
}

// The console as it comes, in blocks of whole lines, each laid out once. For a long log only the
// last lines stay on screen (the blocks that hold the last CONSOLE_LINES lines or more): laying out
// tens of thousands of lines would stall the page. New text reaches the screen once a frame, and
// only the bytes of the lines that reach it are decoded: decoding a long log whole held this
// thread for tens of milliseconds, and the worker's messages behind it. A line end (byte 0x0A) is
// never part of another character, so text cut there decodes as the whole would.
const LINE_END = 0x0a;
function consoleView() {
  const pieces = [];
  let firstAt = null;  // when the run's first bytes came
  let timer = 0;
  const blocks = [];  // {node, lines} on screen, oldest first
  let lines = 0;  // line ends on screen
  let hidden = 0;
  let unshown = [];  // bytes not yet on screen, in pieces
  let unshownEnds = 0;  // line ends in them
  let decodedFrom = 0;  // bytes before the unshown ones
  let frame = 0;
  function countLineEnds(bytes) {
    let count = 0;
    for (let at = bytes.indexOf(LINE_END); at !== -1; at = bytes.indexOf(LINE_END, at + 1)) {
      count++;
    }
    return count;
  }
  // Where the last lines of `parts` (`length` bytes) begin: after the line end that has `keep`
  // line ends after it, or at the first byte when there are no more.
  function textStart(parts, length, keep) {
    let seen = 0;
    let start = length;  // of the part searched
    for (let k = parts.length - 1; k >= 0; k--) {
      start -= parts[k].length;
      for (let at = parts[k].length; at > 0;) {
        at = parts[k].lastIndexOf(LINE_END, at - 1);
        if (at === -1) break;
        if (seen++ === keep) return start + at + 1;
      }
    }
    return 0;
  }
  // The unshown bytes up to `length` and from the one after the line end that has `keep` line
  // ends after it there (from the first when there are no more), as text; the rest stays unshown.
  // Only the bytes of that text are copied: a quick run brings its whole log at once.
  function takeText(length, keep) {
    const taken = [];
    const rest = [];
    let offset = 0;
    for (const piece of unshown) {
      if (offset < length) taken.push(piece.subarray(0, length - offset));
      if (offset + piece.length > length) rest.push(piece.subarray(Math.max(0, length - offset)));
      offset += piece.length;
    }
    unshown = rest;
    const from = textStart(taken, length, keep);
    const bytes = new Uint8Array(length - from);
    let at = 0;
    let start = 0;
    for (const part of taken) {
      const skip = Math.max(0, from - start);
      if (skip < part.length) {
        bytes.set(part.subarray(skip), at);
        at += part.length - skip;
      }
      start += part.length;
    }
    // Only the stream's first bytes lose a byte-order mark, as one decoder of the whole does.
    const decoder = new TextDecoder("utf-8", {ignoreBOM: decodedFrom + from > 0});
    decodedFrom += length;
    return decoder.decode(bytes);
  }
  function show(all) {
    frame = 0;
    // A line still being written waits for its end, but for the last.
    let cut = 0;
    let offset = 0;
    for (const bytes of unshown) {
      const at = all ? bytes.length - 1 : bytes.lastIndexOf(LINE_END);
      if (at !== -1) cut = offset + at + 1;
      offset += bytes.length;
    }
    if (cut === 0) return;
    // The line ends in the bytes shown now: all those unshown, but for a last line still open.
    let count = unshownEnds;
    let dropped = 0;
    // Lines that would go again at once never reach the screen.
    if (count > CONSOLE_LINES) {
      dropped = count - CONSOLE_LINES;
      count = CONSOLE_LINES;
    }
    const piece = takeText(cut, count);
    unshownEnds = 0;
    // Blocks of a few lines each: only those in sight are laid out (content-visibility).
    const nodes = [];
    for (let start = 0; start < piece.length;) {
      let end = start - 1;
      let taken = 0;
      while (taken < BLOCK_LINES && (end = piece.indexOf("\n", end + 1)) !== -1) taken++;
      if (end === -1) {
        end = piece.length;
      } else {
        end += 1;
      }
      if (taken < BLOCK_LINES) end = piece.length;
      const node = element("span", {className: "lines", textContent: piece.slice(start, end)});
      blocks.push({node, lines: taken});
      nodes.push(node);
      start = end;
    }
    lines += count;
    consoleArea.append(...nodes);
    while (blocks.length > 1 && lines - blocks[0].lines >= CONSOLE_LINES) {
      const oldest = blocks.shift();
      oldest.node.remove();
      lines -= oldest.lines;
      dropped += oldest.lines;
    }
    if (dropped > 0) {
      hidden += dropped;
      consoleNote.textContent = `${withCommas(hidden)} earlier ` +
                                `${hidden === 1 ? "line is" : "lines are"} not shown here.`;
      consoleNote.hidden = false;
    }
    consoleArea.scrollTop = consoleArea.scrollHeight;
  }
  function cancel() {
    clearTimeout(timer);
    timer = 0;
    if (frame !== 0) cancelAnimationFrame(frame);
    frame = 0;
  }
  function nextFrame() {
    timer = 0;
    frame = requestAnimationFrame(() => show(false));
  }
  return {
    add(bytes) {
      pieces.push(bytes);
      unshown.push(bytes);
      unshownEnds += countLineEnds(bytes);
      if (firstAt === null) firstAt = performance.now();
      if (frame !== 0 || timer !== 0) return;
      const wait = firstAt + CONSOLE_FIRST_MS - performance.now();
      if (wait > 0) timer = setTimeout(nextFrame, wait);
      else nextFrame();
    },
    finish() {
      cancel();
      show(true);
    },
    // A run ended before its end came (stopped, or its worker lost): the whole lines it sent stay.
    stop() {
      cancel();
      show(false);
    },
    // Another run takes the screen: nothing more of this one reaches it.
    cancel,
    text() {
      return new TextDecoder().decode(this.bytes());
    },
    bytes() {
      const all = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
      let at = 0;
      for (const p of pieces) {
        all.set(p, at);
        at += p.length;
      }
      return all;
    },
  };
}

function setProgress(done, total) {
  progress.max = Math.max(1, total);
  progress.value = Math.min(done, total);
  const shown = Math.min(done, total);
  progressLabel.textContent = `${withCommas(shown)} of ${withCommas(total)} records`;
}

// The end of every run, whatever its kind: the result shown, and the focus on it after a
// completed run, on its choice of another file after any other end. The result's top is brought
// into view without asking for layout first.
function ended(run, kind) {
  run.consoleText.stop();
  stopButton.hidden = true;
  again.hidden = false;
  result.dataset.outcome = kind;
  result.setAttribute("aria-busy", "false");
  result.scrollIntoView({block: "start"});
  (kind === "completed" ? result : chooseAgain).focus({preventScroll: true});
}

// Where the catalogue's records went: the two that describe it, the deleted entries, the rows.
function accountFor(file, rows) {
  const records = Math.floor(file.size / RECORD_SIZE);
  const deleted = records - 2 - rows;
  const rest = file.size % RECORD_SIZE;
  const counts = [`Of its ${plural(records, "record", "records")}, 2 describe the catalogue`];
  if (deleted > 0) {
    counts.push(deleted === 1 ? "1 is a deleted entry, left out"
                              : `${withCommas(deleted)} are deleted entries, left out`);
  }
  let text = counts.join(" and ") + ".";
  if (rest === 1) text += " The 1 byte after its last whole record is no record, left out.";
  if (rest > 1) {
    text += ` The ${withCommas(rest)} bytes after its last whole record are no record, left out.`;
  }
  return text;
}

function finish(run, message) {
  run.consoleText.finish();
  run.timings.ended = performance.now();
  result.dataset.status = String(message.status);
  window.lastRun = {
    status: message.status,
    console: run.consoleText.bytes(),
    table: message.table,
    tableLength: message.tableLength,
    tableName: message.name,
    tableIsCatalogue: message.tableIsCatalogue,
    readBytes: run.readBytes,
    programMs: message.programMs,
    timings: run.timings,
  };
  if (message.status !== 0 || !message.table) {
    const text = run.consoleText.text();
    outcome.replaceChildren(
        element("strong", {textContent: "The conversion stopped. "}),
        "The program said: ",
        element("q", {className: "program-line", textContent: lastLine(text)}),
        " The page offers no table for this file.");
    explanation.textContent = explain(lastLine(text), run.file);
    explanation.hidden = false;
    ended(run, "stopped");
    return;
  }
  run.completed = true;
  const records = Math.floor(run.file.size / RECORD_SIZE);
  setProgress(records, records);
  outcome.replaceChildren(
      element("strong", {textContent: `${run.file.name}: ` +
                                      `${plural(message.rows, "movie", "movies")} in the table.`}),
      " " + accountFor(run.file, message.rows));
  // In the order the advice gives: a line for each file, its link once the file is made. Links
  // that come later are announced.
  const csvName = message.name.replace(/\.DBF$/, ".csv");
  const xlsxName = message.name.replace(/\.DBF$/, ".xlsx");
  run.files = {
    xlsx: fileLine("xlsx", "Download the workbook", xlsxName,
                   "For spreadsheets: Excel, LibreOffice, Numbers, Google Sheets. It keeps " +
                   "every value as text, 007 and 1/2 included."),
    csv: fileLine("csv", "Download the rows as CSV", csvName,
                  "For programs: Python, R, databases' imports."),
    table: fileLine("table", "Download the table", message.name,
                    "For dBASE-style programs, databases and GIS."),
  };
  run.files.table.ready(message.table);
  const list = element("ul", {id: "files", className: "files"},
                       [run.files.xlsx.item, run.files.csv.item, run.files.table.item]);
  list.setAttribute("aria-live", "polite");
  run.preview = showPreview(message.columns, message.preview, message.previewRows, message.rows);
  offers.append(list, ...run.preview.nodes);
  offers.hidden = false;
  // A workbook that takes more than a second shows how far it is.
  workbookTimer = setTimeout(() => run.files.xlsx.showProgress(), 1000);
  ended(run, "completed");
  run.timings.shown = performance.now();
}

// One file's line: what it is for, and first that it is being made, then its link.
function fileLine(id, label, name, use) {
  const noun = {xlsx: "The workbook", csv: "The CSV", table: "The table"}[id];
  const bar = element("progress", {id: `${id}-progress`, max: 1, hidden: true});
  bar.setAttribute("aria-label", `${noun} made so far`);
  const slot = element("span", {id: `${id}-pending`, className: "pending"},
                       [`${noun} (${name}) is being made\u2026 `, bar]);
  const item = element("li", {},
                       [slot, " ", element("span", {className: "use", textContent: use})]);
  return {
    item,
    pending: () => slot.isConnected && slot.classList.contains("pending"),
    ready(blob) {
      slot.replaceWith(download(id, `${label} (${name})`, blob, name));
    },
    progress(fraction) {
      bar.value = fraction;
    },
    showProgress() {
      if (slot.classList.contains("pending")) bar.hidden = false;
    },
    lost(text) {
      slot.className = "lost";
      slot.textContent = `${noun} (${name}) could not be made: ${text}`;
    },
  };
}

// A file made after the result was shown.
function offerLater(run, message) {
  const id = message.kind;
  if (id === "xlsx") clearTimeout(workbookTimer);
  run.files[id].ready(message.blob);
  run.timings[id] = performance.now();
  window.lastRun.timings = run.timings;
  window.lastRun[`${id}Size`] = message.blob.size;
}

function failed(run, text) {
  retire(run);
  if (current !== run) {
    // After the result: only the files still to come are lost.
    clearTimeout(workbookTimer);
    for (const line of [run.files.xlsx, run.files.csv]) if (line.pending()) line.lost(text);
    return;
  }
  current = null;
  outcome.textContent = `The page could not run the program: ${text}`;
  explanation.textContent = "Reload the page and choose the file again; if this keeps " +
                            "happening, try another browser.";
  explanation.hidden = false;
  ended(run, "failed");
}

// Whether a message of this kind, from this run's worker, still counts: the run's own messages
// only while it is under way, those about its later files only while its result is shown.
function applies(run, kind) {
  const later = kind === "preview" || kind === "csv" || kind === "xlsx" ||
                kind === "xlsx-progress" || kind === "done";
  if (later) return displayed === run && run.completed === true;
  if (kind === "failed") return current === run || (displayed === run && run.completed === true);
  return current === run;
}

function giveBack(run, index, bytes) {
  run.worker.postMessage({kind: "piece", index, bytes: bytes.buffer}, [bytes.buffer]);
}

function onWorkerMessage(run, message) {
  if (!applies(run, message.kind)) return;
  if (message.kind === "piece") {
    // Where a blob's bytes are copied on this thread anyway, the worker sends the table's pieces
    // as it writes them; each is made into a blob as it comes, beside the program, and goes back
    // for the CSV and the workbook.
    run.tablePieces.push(new Blob([message.bytes]));
    giveBack(run, message.index, message.bytes);
  } else if (message.kind === "console") {
    run.consoleText.add(message.bytes);
  } else if (message.kind === "progress") {
    setProgress(message.records, run.records);
  } else if (message.kind === "end") {
    current = null;
    run.timings.endReceived = performance.now();
    run.timings.endSent = message.sentAt - performance.timeOrigin;
    run.timings.blobMs = message.blobMs;
    if (message.tableRest) {
      const {head, tail, tailIndex} = message.tableRest;
      message.table = new Blob([head, ...run.tablePieces, ...(tail ? [tail] : [])],
                               {type: "application/octet-stream"});
      if (tail) giveBack(run, tailIndex, tail);
    }
    run.tablePieces = [];
    finish(run, message);
    if (message.status !== 0 || !message.table) retire(run);
  } else if (message.kind === "preview") {
    run.preview.add(message.rows);
  } else if (message.kind === "csv" || message.kind === "xlsx") {
    offerLater(run, message);
  } else if (message.kind === "xlsx-progress") {
    run.files.xlsx.progress(message.fraction);
  } else if (message.kind === "done") {
    retire(run);
  } else if (message.kind === "failed") {
    failed(run, message.message);
  }
}

// Reading the file is the page's own work: some engines let no worker read a chosen file when the
// page is opened from disk.
async function start(file) {
  if (displayed) {
    displayed.worker.terminate();
    displayed.consoleText.cancel();
  }
  clearOffers();
  window.lastRun = null;
  delete result.dataset.status;
  delete result.dataset.outcome;
  result.setAttribute("aria-busy", "true");
  consoleArea.replaceChildren();
  consoleNote.hidden = true;
  explanation.hidden = true;
  again.hidden = true;
  const records = Math.floor(file.size / RECORD_SIZE);
  const run = {file, records, consoleText: consoleView(), timings: {chosen: performance.now()},
               worker: spareWorker || makeWorker(), completed: false, tablePieces: []};
  spareWorker = null;
  current = run;
  displayed = run;
  setProgress(0, records);
  progress.parentElement.hidden = false;
  stopButton.hidden = false;
  outcome.textContent = `Converting ${file.name}\u2026`;
  run.worker.onmessage = (event) => onWorkerMessage(run, event.data);
  run.worker.onerror = (event) => {
    event.preventDefault();
    if (applies(run, "failed")) failed(run, event.message || "the worker stopped");
  };
  run.worker.onmessageerror = () => {
    if (applies(run, "failed")) failed(run, "a message from the worker could not be read");
  };
  if (run.worker.failure) {
    failed(run, run.worker.failure);
    return;
  }

  const tooLarge = records > MOST_RECORDS;
  // The worker makes the table's memory ready while the file is read.
  if (!tooLarge) run.worker.postMessage({kind: "prepare", size: file.size});
  let slices;
  try {
    slices = await readSlices(tooLarge ? file.slice(0, TOO_LARGE_READ) : file);
  } catch (error) {
    if (current !== run) return;
    current = null;
    retire(run);
    refused(run, error);
    return;
  }
  if (current !== run) return;
  run.readBytes = slices.reduce((n, slice) => n + slice.byteLength, 0);
  run.timings.read = performance.now();
  run.worker.postMessage({name: file.name, size: file.size, slices}, slices);
}

// The file's bytes in slices read side by side: Chromium and Firefox read a large file so in
// about half the time they take for it whole; WebKit takes the same time either way. A file cut
// short after it was chosen reads short in Firefox, with no error: the program would then blame
// the disk, so the page refuses it as the other engines do.
const READ_SLICES = 4;
const LEAST_SLICE = 1 << 20;
function readSlices(file) {
  const count = Math.max(1, Math.min(READ_SLICES, Math.floor(file.size / LEAST_SLICE)));
  const step = Math.ceil(file.size / count);
  const reads = [];
  for (let at = 0; at < file.size || reads.length === 0; at += step) {
    const part = count === 1 ? file : file.slice(at, Math.min(file.size, at + step));
    reads.push(part.arrayBuffer().then((bytes) => {
      if (bytes.byteLength !== part.size) {
        throw new DOMException("the file is shorter than when it was chosen", "NotReadableError");
      }
      return bytes;
    }));
  }
  return Promise.all(reads);
}

function refused(run, error) {
  const reason = [error && error.name, error && error.message].filter(Boolean).join(": ");
  window.lastRun = {refused: reason};
  outcome.replaceChildren(
      element("strong",
              {textContent: `The browser would not let the page read ${run.file.name}. `}),
      `It said: ${reason || "no reason given"}.`);
  explanation.textContent = "The program did not run, and the file was not changed. If the file " +
      "was moved, changed or removed after it was chosen, choose it again. If the browser still " +
      "refuses, try another browser, or open this page from a web server instead of from disk.";
  explanation.hidden = false;
  ended(run, "refused");
}

stopButton.addEventListener("click", () => {
  const run = current;
  if (!run) return;
  current = null;
  retire(run);
  window.lastRun = {stopped: true};
  outcome.replaceChildren(element("strong", {textContent: "The run was stopped. "}),
                          "No file is offered.");
  explanation.textContent = `${run.file.name} was not changed. Choose it or another file to ` +
                            "start again.";
  explanation.hidden = false;
  ended(run, "cancelled");
});

// The picker is emptied as soon as its file is taken, so that choosing the same file again is a
// change that starts a run, and so that no reload shows a file the page has not taken.
picker.value = "";
picker.addEventListener("change", () => {
  const file = picker.files.length > 0 ? picker.files[0] : null;
  picker.value = "";
  if (file) start(file);
});
window.addEventListener("pageshow", () => {
  picker.value = "";
});
chooseAgain.addEventListener("click", () => picker.click());

// A file dropped anywhere on the page is taken as the catalogue.
document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", (event) => {
  if (event.relatedTarget === null) document.body.classList.remove("dragging");
});
document.addEventListener("drop", (event) => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  const files = event.dataTransfer && event.dataTransfer.files;
  if (files && files.length > 0) start(files[0]);
});
