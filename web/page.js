// The page: hands the chosen or dropped catalogue to a worker, shows the console text as it comes,
// and after a completed run offers the table, the CSV and a preview.
"use strict";

const picker = document.getElementById("catalogue");
const consoleArea = document.getElementById("console");
const result = document.getElementById("result");
const outcome = document.getElementById("outcome");
const offers = document.getElementById("offers");
const workerUrl = URL.createObjectURL(
    new Blob([document.getElementById("worker-source").textContent], {type: "text/javascript"}));

let worker = null;
let fileUrls = [];

// What the last run left, for a look from the browser's developer tools (and the page's tests).
window.lastRun = null;

function clearOffers() {
  for (const url of fileUrls) URL.revokeObjectURL(url);
  fileUrls = [];
  offers.replaceChildren();
  offers.hidden = true;
}

function element(tag, properties, children) {
  const node = Object.assign(document.createElement(tag), properties || {});
  if (children) node.append(...children);
  return node;
}

function download(id, label, blob, name) {
  const url = URL.createObjectURL(blob);
  fileUrls.push(url);
  return element("a", {id, href: url, download: name, className: "download", textContent: label});
}

function showPreview(columns, rows, total) {
  const caption = element("caption", {
    id: "preview-caption",
    textContent: rows.length === total ? `All ${total} rows`
                                       : `The first ${rows.length} of ${total} rows`,
  });
  const head = element("thead", {}, [
    element("tr", {}, columns.map((name) => element("th", {scope: "col", textContent: name}))),
  ]);
  const body = element("tbody", {}, rows.map(
      (row) => element("tr", {}, row.map((value) => element("td", {textContent: value})))));
  const table = element("table", {id: "preview"}, [caption, head, body]);
  // A region of its own, so that a keyboard can scroll the wide table.
  const frame = element("div", {className: "preview-frame", tabIndex: 0}, [table]);
  frame.setAttribute("role", "region");
  frame.setAttribute("aria-labelledby", "preview-caption");
  return frame;
}

// The program's last line: what it said when it stopped.
function lastLine(text) {
  const lines = text.split("\r\n").filter((line) => line.trim() !== "");
  return lines.length ? lines[lines.length - 1] : "";
}

function finish(message, consoleText) {
  consoleText.finish();
  result.dataset.status = String(message.status);
  result.setAttribute("aria-busy", "false");
  window.lastRun = {
    status: message.status,
    console: consoleText.bytes(),
    table: message.table,
    tableName: message.name,
    tableIsCatalogue: message.tableIsCatalogue,
    copiedBytes: message.copiedBytes,
    programMs: message.programMs,  // the program's run in the worker
    workerMs: message.workerMs,    // and the CSV and preview after it
  };
  if (message.status !== 0) {
    outcome.replaceChildren(
        element("strong", {textContent: "The conversion stopped. "}),
        "The program said: ",
        element("q", {className: "program-line", textContent: lastLine(consoleText.text)}),
        " The page offers no table for this file.");
    return;
  }
  const tableBlob = new Blob([message.table], {type: "application/octet-stream"});
  const csvName = message.name.replace(/\.DBF$/, ".csv");
  outcome.replaceChildren(element("strong", {textContent: "The conversion is complete: "}),
                          `${message.rows} ${message.rows === 1 ? "row" : "rows"}.`);
  offers.append(
      element("p", {className: "files"}, [
        download("table", `Download the table (${message.name})`, tableBlob, message.name),
        download("csv", `Download the rows as CSV (${csvName})`, message.csv, csvName),
      ]),
      showPreview(message.columns, message.preview, message.rows));
  offers.hidden = false;
}

// Console bytes as they arrive, and the text they make. The text reaches the screen once a frame:
// laying out a long console for every piece would cost more than the run.
function consoleCollector() {
  const pieces = [];
  const decoder = new TextDecoder();
  let text = "";
  let unshown = "";
  let frame = 0;
  function show() {
    frame = 0;
    if (unshown === "") return;
    consoleArea.append(unshown);
    unshown = "";
    consoleArea.scrollTop = consoleArea.scrollHeight;
  }
  return {
    add(bytes) {
      pieces.push(bytes);
      const more = decoder.decode(bytes, {stream: true});
      text += more;
      unshown += more;
      if (frame === 0) frame = requestAnimationFrame(show);
    },
    // Everything at once, at the end of the run.
    finish() {
      const rest = decoder.decode();
      text += rest;
      unshown += rest;
      if (frame !== 0) cancelAnimationFrame(frame);
      show();
    },
    get text() {
      return text;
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

function start(file) {
  if (worker) worker.terminate();
  clearOffers();
  window.lastRun = null;
  delete result.dataset.status;
  result.setAttribute("aria-busy", "true");
  consoleArea.replaceChildren();
  outcome.textContent = `Converting ${file.name}\u2026`;
  const consoleText = consoleCollector();
  const current = new Worker(workerUrl);
  worker = current;
  current.onmessage = (event) => {
    if (worker !== current) return;
    if (event.data.kind === "console") {
      consoleText.add(event.data.bytes);
    } else {
      worker = null;
      current.terminate();
      finish(event.data, consoleText);
    }
  };
  current.onerror = (event) => {
    if (worker !== current) return;
    worker = null;
    result.setAttribute("aria-busy", "false");
    outcome.textContent = `The page could not run the program: ${event.message}`;
  };
  current.postMessage({file});
}

picker.addEventListener("change", () => {
  if (picker.files.length > 0) start(picker.files[0]);
});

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
