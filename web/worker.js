// The worker: one run of the program on the catalogue's bytes, which the page read and handed over;
// then what the page offers of the table, the quickest first. The page starts a new worker for
// every run; the program's module comes before this text (and the workbook's builder, if any).
"use strict";

const RECORD_SIZE = 851;
const HEADER_SIZE = 1025;  // the table's header, descriptors and terminator
const ROW_SIZE = 883;
const PREVIEW_ROWS = 100;
// The preview's rows that come with the result, shown at once: the result is laid out before it
// shows (in WebKit about 2 ms a row), and making all the rows' texts held it back. The others
// follow a few a turn.
const PREVIEW_AT_ONCE = 1;
const XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
const CONSOLE_EVERY_MS = 16;
const PROGRESS_EVERY_MS = 50;
// The workbook's rows are made as texts first, a share of its time; then the builder's own parts.
const WORKBOOK_TEXTS_SHARE = 0.3;
const WORKBOOK_TEXTS_TURN = 4096;  // rows made as texts between looks at the worker's messages
const NUMBER_TURN = 1024;  // rows numbered here between looks (random texts: about 40 ms)

// The page starts helpers beside this worker (this same script, named "helper"): they write
// shares of the CSV and deflate the workbook's large parts, reached through ports the page hands
// over. No worker starts another: on two busy cores a run at times never ended while workers
// started from inside this one worked.
const IS_HELPER = self.name === "helper";

// The zip library is readied ahead of the first workbook; a helper readies its own when first
// asked to deflate (most never are).
if (typeof buildWorkbook === "function" && !IS_HELPER) buildWorkbook.prepare();

// The program's code, compiled once: the run's instance and the warm-up's share it, and with it
// the code the engine has optimised.
const compiledProgram = IS_HELPER ? null : (() => {
  const text = atob(reeloutWasm);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return new WebAssembly.Module(bytes);
})();

// An instance of the program of its own (its own memory, files and state), ready at once.
function programInstance(callbacks) {
  return createReelout(Object.assign({
    instantiateWasm(imports, receiveInstance) {
      const instance = new WebAssembly.Instance(compiledProgram, imports);
      receiveInstance(instance, compiledProgram);
      return instance.exports;
    },
    print() {},
    printErr() {},
  }, callbacks));
}

// A made-up catalogue of `records` records: the control record, the version 2.0 header, then
// movies of made-up bytes (texts of every length, codes of every value), every 17th deleted; the
// first `distinct` records are made, and their movies repeated after them.
const DESCRIPTION_AT = 293;  // a movie's first description line: its length, then its text
function madeUpCatalogue(records, distinct) {
  const bytes = new Uint8Array(records * RECORD_SIZE);
  bytes.set([0x52, 0x44, 0x58, 2, 0, 1, records & 0xff, records >> 8]);  // "RDX", 2.0.1, the count
  bytes.set([5, 0x52, 0x58, 0x32, 0x30, 0x30], RECORD_SIZE);  // "RX200"
  let seed = 1;
  const next = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 24;
  const deleted = new TextEncoder().encode("\x07deleted");
  const made = Math.min(records, distinct);
  for (let n = 2; n < made; n++) {
    const at = n * RECORD_SIZE;
    for (let i = 0; i < RECORD_SIZE; i++) bytes[at + i] = next();
    bytes[at] = next() % 51;
    if (n % 17 === 0) bytes.set(deleted, at + DESCRIPTION_AT);
    else bytes[at + DESCRIPTION_AT] = next() % 71;
  }
  const movies = bytes.subarray(2 * RECORD_SIZE, made * RECORD_SIZE);
  for (let at = made * RECORD_SIZE; at < bytes.length && movies.length > 0; at += movies.length) {
    bytes.set(movies.subarray(0, Math.min(movies.length, bytes.length - at)), at);
  }
  return bytes;
}

// Engines run new code in a quick tier first and optimise what turns out hot only later: WebKit
// ran most of a 65,535-record run in its quick tier (85 ms, against 50 after a warm-up). So as
// soon as the worker starts, long before a person has chosen a file, an instance of its own
// converts a made-up catalogue the way the run will, and is dropped; the run's instance,
// untouched by it, then runs the optimised code. A warm-up that fails only leaves the run slower.
// WebKit kept optimising for as long as a whole catalogue (its program time fell by nearly a third
// from 3,000 records to 65,000); making the records costs more than converting them, so a few
// thousand are made and repeated.
const WARM_UP_RECORDS = 65000;
const WARM_UP_DISTINCT = 3000;
let knownReaderForms = null;
function warmUp() {
  try {
    const module = programInstance({onConsoleBytes() {}, onProgramEnd() {}});
    const FS = module.FS;
    const bytes = madeUpCatalogue(WARM_UP_RECORDS, WARM_UP_DISTINCT);
    FS.mkdir("/warm-up");
    FS.chdir("/warm-up");
    installCatalogue(FS, "MOVIE.DAT", [bytes], bytes.length, () => {});
    presizeTable(FS, "/warm-up", "MOVIE.DBF", bytes.length, null, () => {});
    module.callMain(["MOVIE.DAT", "MOVIE.DBF"]);
    // The same in every instance: worked out here, not on the way to the result.
    knownReaderForms = readerForms(module);
  } catch (e) {
    // only slower
  }
}

// The module is made as soon as the worker starts, so that it is ready when the file comes.
// Both once this script has run to its end.
let events = null;
const moduleReady = IS_HELPER ? null : Promise.resolve().then(() => {
  warmUp();
  return programInstance({
    onConsoleBytes(bytes) {
      events.console(bytes);
    },
    onProgramEnd(code) {
      if (events.status === null) events.status = code;
    },
  });
});

// Each part of the bytes position .. position + count that lies in one of the arrays laid one
// after another from starts[k] on, lengths[k] long: part(k, its byte at, the caller's, n).
function eachPart(starts, lengths, position, count, part) {
  for (let k = 0; k < starts.length; k++) {
    const from = Math.max(position, starts[k]);
    const to = Math.min(position + count, starts[k] + lengths[k]);
    if (from < to) part(k, from - starts[k], from - position, to - from);
  }
}

// The catalogue as the program sees it: the bytes the page read, of the file's size, in the
// slices the page read them in, one after another. A file too large to be a catalogue comes with
// only its first bytes; the program reads no further in it. The program writes only its control
// record back, within the bytes read.
function installCatalogue(FS, name, slices, size, onRead) {
  FS.writeFile(name, new Uint8Array(0));
  const node = FS.lookupPath(name).node;
  const starts = [];
  const lengths = slices.map((slice) => slice.length);
  let length = 0;
  for (const slice of slices) {
    starts.push(length);
    length += slice.length;
  }
  node.contents = slices.length === 1 ? slices[0] : new Uint8Array(0);
  node.usedBytes = size;
  node.stream_ops = Object.assign({}, node.stream_ops, {
    read(stream, buffer, offset, wanted, position) {
      const count = Math.max(0, Math.min(wanted, size - position));
      if (position + count > length) throw new FS.ErrnoError(29 /* EIO */);
      const into = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, count);
      eachPart(starts, lengths, position, count, (k, at, from, n) => {
        into.set(slices[k].subarray(at, at + n), from);
      });
      onRead(position + count);
      return count;
    },
    write(stream, buffer, offset, count, position) {
      if (position + count > length) throw new FS.ErrnoError(29 /* EIO */);
      const from = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, count);
      eachPart(starts, lengths, position, count, (k, at, done, n) => {
        slices[k].set(from.subarray(done, done + n), at);
      });
      node.timestamp = Date.now();
      return count;
    },
  });
  return node;
}

const MOST_RECORDS = 65535;
const PAGE_SIZE = 4096;
// Where the page makes the table's blob (see blobOf), the program writes the table straight into
// pieces of this size, made ready while the page read the file; each piece it has written past
// moves to the page at once, whose blob of it is made beside the program, and comes back to be
// joined into the whole table for the CSV and the workbook.
const TABLE_PIECE = 4 << 20;

// Every whole record after the first two is a row.
function tableCapacity(catalogueSize) {
  const rows = Math.max(0, Math.floor(catalogueSize / RECORD_SIZE) - 2);
  return HEADER_SIZE + 1 + ROW_SIZE * rows;
}

// Fresh memory costs its first write to each page (about half a millisecond a megabyte): that is
// paid here, while the page still reads the file, and not while the program writes the table.
function touched(bytes) {
  for (let at = 0; at < bytes.length; at += PAGE_SIZE) bytes[at] = 0;
  return bytes;
}

// The table's memory, made when the page says a file was chosen: whole, or in pieces after the
// header where the page makes the blob. A file too large to be a catalogue gets none: the program
// refuses it before it makes a table.
let prepared = null;
let runTable = null;  // the run's table, once the program has made it
function prepare(size) {
  if (Math.floor(size / RECORD_SIZE) > MOST_RECORDS) return;
  const capacity = tableCapacity(size);
  // A table of one piece or less is made into a blob at the end: a few milliseconds at most.
  if (PIECES_TO_PAGE && capacity - HEADER_SIZE > TABLE_PIECE) {
    const pieces = [];
    for (let at = HEADER_SIZE; at < capacity; at += TABLE_PIECE) {
      pieces.push(touched(new Uint8Array(Math.min(TABLE_PIECE, capacity - at))));
    }
    prepared = {size, pieces};
  } else {
    prepared = {size, table: touched(new Uint8Array(capacity))};
  }
}

// The table in one array of its largest size. Writes land in place: the runtime's own file grows
// by an eighth at a time, copying the whole table each time.
function wholeTable(table) {
  let contents = table;
  let used = 0;
  return {
    get usedBytes() {
      return used;
    },
    write(from, position) {
      const end = position + from.length;
      if (end > contents.length) {
        const grown = new Uint8Array(Math.max(end, 2 * contents.length));
        grown.set(contents.subarray(0, used));
        contents = grown;
      }
      contents.set(from, position);
      used = Math.max(used, end);
    },
    read(into, position) {
      into.set(contents.subarray(position, position + into.length));
      return true;
    },
    start: (n) => contents.subarray(0, Math.min(n, used)),
    rest: () => null,
    whole: () => Promise.resolve(contents.subarray(0, used)),
  };
}

// The table as its header, then pieces after it. Each piece written past goes to the page through
// send(index, bytes), moved, and comes back through back(index, bytes). A write into a piece that
// is away, or past the last, is kept aside and laid over the table once every piece is back; the
// page's pieces are then stale and the blob is made here.
// start(n) gives the first n bytes at once (those after the header kept from the first piece as it
// goes, n at most keep).
function tableInPieces(pieces, keep, send) {
  const head = new Uint8Array(HEADER_SIZE);
  let kept = null;
  let used = 0;
  let gone = 0;  // the pieces before this one are with the page, or on their way back
  let stale = false;
  const late = [];
  let waiting = 0;
  let allBack = null;
  let backNow = () => {};
  const pieceStart = (k) => HEADER_SIZE + k * TABLE_PIECE;
  // The header, then the pieces; the table ends where the last piece does.
  const starts = [0, ...pieces.map((_, k) => pieceStart(k))];
  const lengths = [HEADER_SIZE, ...pieces.map((piece) => piece.length)];
  const end = starts[starts.length - 1] + lengths[lengths.length - 1];
  // Each part of the bytes position .. position + count: part(array, or null when it is away or
  // past the table's end, its byte at, the caller's, n).
  function each(position, count, part) {
    eachPart(starts, lengths, position, count, (k, at, from, n) => {
      part(k === 0 ? head : k > gone ? pieces[k - 1] : null, at, from, n);
    });
    const past = Math.max(position, end);
    if (position + count > past) part(null, 0, past - position, position + count - past);
  }
  // A piece leaves for the page, the first rows of the first kept here.
  function away(k) {
    const piece = pieces[k];
    if (k === 0) kept = piece.slice(0, keep - HEADER_SIZE);
    pieces[k] = null;
    waiting++;
    return piece;
  }
  return {
    get usedBytes() {
      return used;
    },
    write(from, position) {
      each(position, from.length, (piece, at, done, n) => {
        if (piece) {
          piece.set(from.subarray(done, done + n), at);
        } else {
          late.push({position: position + done, bytes: from.slice(done, done + n)});
          stale = true;
        }
      });
      used = Math.max(used, position + from.length);
      while (!stale && gone < pieces.length && used >= pieceStart(gone + 1)) {
        send(gone, away(gone));
        gone++;
      }
    },
    start(n) {
      const bytes = new Uint8Array(Math.min(n, used));
      bytes.set(head.subarray(0, Math.min(bytes.length, HEADER_SIZE)));
      const first = kept || pieces[0];
      if (bytes.length > HEADER_SIZE) {
        bytes.set(first.subarray(0, bytes.length - HEADER_SIZE), HEADER_SIZE);
      }
      for (const {position, bytes: over} of late) {
        if (position < bytes.length) bytes.set(over.subarray(0, bytes.length - position), position);
      }
      return bytes;
    },
    read(into, position) {
      let whole = true;
      each(position, into.length, (piece, at, done, n) => {
        if (piece) into.set(piece.subarray(at, at + n), done);
        else whole = false;
      });
      return whole;
    },
    // For the page's blob after a completed run: a copy of the header, and the piece the table
    // ends in (moved, and back later); null when the page's pieces are stale.
    rest() {
      if (stale) return null;
      const headCopy = head.slice();
      if (gone === pieces.length || used === pieceStart(gone)) return {head: headCopy};
      const k = gone++;
      return {head: headCopy, tail: away(k).subarray(0, used - pieceStart(k)), tailIndex: k};
    },
    back(k, bytes) {
      pieces[k] = new Uint8Array(bytes);
      if (--waiting === 0) backNow();
    },
    // The whole table once every piece is back, the writes kept aside laid over it.
    whole() {
      if (!allBack) {
        allBack = new Promise((resolve) => {
          backNow = resolve;
          if (waiting === 0) resolve();
        }).then(() => {
          const table = new Uint8Array(used);
          table.set(head.subarray(0, Math.min(used, HEADER_SIZE)));
          pieces.forEach((piece, k) => {
            const start = pieceStart(k);
            if (start < used) {
              table.set(piece.subarray(0, Math.min(piece.length, used - start)), start);
            }
          });
          for (const {position, bytes} of late) table.set(bytes, position);
          pieces.length = 0;
          return table;
        });
      }
      return allBack;
    },
  };
}

// The table gets its largest size at creation, in the memory made ready for it if there is;
// onTable(store) is told of it.
function presizeTable(FS, dir, tableName, catalogueSize, ready, onTable) {
  const dirNode = FS.lookupPath(dir).node;
  const ops = dirNode.node_ops;
  dirNode.node_ops = Object.assign({}, ops, {
    mknod(parent, name, mode, dev) {
      const node = ops.mknod(parent, name, mode, dev);
      if (name === tableName && FS.isFile(mode)) {
        const store = ready && ready.pieces ?
            tableInPieces(ready.pieces, HEADER_SIZE + PREVIEW_ROWS * ROW_SIZE, (index, bytes) => {
              self.postMessage({kind: "piece", index, bytes}, [bytes.buffer]);
            }) :
            wholeTable(ready ? ready.table : new Uint8Array(tableCapacity(catalogueSize)));
        node.contents = null;
        node.usedBytes = 0;
        node.stream_ops = Object.assign({}, node.stream_ops, {
          read(stream, buffer, offset, length, position) {
            const count = Math.max(0, Math.min(length, store.usedBytes - position));
            if (!store.read(new Uint8Array(buffer.buffer, buffer.byteOffset + offset, count),
                            position)) {
              throw new FS.ErrnoError(29 /* EIO */);
            }
            return count;
          },
          write(stream, buffer, offset, length, position) {
            if (length === 0) return 0;
            store.write(new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length),
                        position);
            node.usedBytes = store.usedBytes;
            node.timestamp = Date.now();
            return length;
          },
        });
        onTable(node, store);
      }
      return node;
    },
  });
}

// The catalogue's name with its extension (from the last dot on) replaced; leading dots go, so that
// the download is not a hidden file, which browsers would rename.
function tableName(name) {
  const visible = name.replace(/^\.+/, "");
  const dot = visible.lastIndexOf(".");
  return (dot > 0 ? visible.slice(0, dot) : visible || "MOVIE") + ".DBF";
}

// The table as its own header describes it: row count, header and row lengths, the columns.
function describeTable(table) {
  const view = new DataView(table.buffer, table.byteOffset, table.byteLength);
  const rows = view.getUint32(4, true);
  const headerLength = view.getUint16(8, true);
  const rowLength = view.getUint16(10, true);
  const columns = [];
  for (let at = 32; at + 32 <= table.length && table[at] !== 0x0d; at += 32) {
    let end = at;
    while (end < at + 11 && table[end] !== 0) end++;
    columns.push({name: String.fromCharCode(...table.subarray(at, end)), width: table[at + 16]});
  }
  return {rows, headerLength, rowLength, columns, widths: columns.map((column) => column.width)};
}

// Each byte's UTF-8 form as a code page 437 reader reads it, from the program's own table.
function readerForms(module) {
  const out = module._malloc(4);
  const forms = [];
  for (let byte = 0; byte < 256; byte++) {
    const length = module._readerUtf8ForCp437(byte, out);
    forms.push(module.HEAPU8.slice(out, out + length));
  }
  module._free(out);
  return forms;
}

// The value's end with trailing spaces and NULs dropped, as a reader drops them.
function valueEnd(bytes, start, width) {
  let end = start + width;
  while (end > start && (bytes[end - 1] === 0x20 || bytes[end - 1] === 0x00)) end--;
  return end;
}

// The rows as texts, one row at a time: each byte is one UTF-16 unit (every character of code page
// 437 is in the first plane), so a row's values without their trailing spaces and NULs are decoded
// in one call and its values are slices of that.
function rowTexts(table, description, forms) {
  const units = new Uint16Array(256);
  const utf8 = new TextDecoder();
  forms.forEach((form, b) => {
    units[b] = utf8.decode(form).charCodeAt(0);
  });
  const {headerLength, rowLength, widths} = description;
  const rowUnits = new Uint16Array(rowLength);
  const ends = new Int32Array(widths.length);
  const decoder = new TextDecoder("utf-16le");
  return function row(r) {
    let at = headerLength + r * rowLength + 1;  // after the deletion flag
    let n = 0;
    for (let c = 0; c < widths.length; c++) {
      for (let i = at, end = valueEnd(table, at, widths[c]); i < end; i++) {
        rowUnits[n++] = units[table[i]];
      }
      ends[c] = n;
      at += widths[c];
    }
    const text = decoder.decode(rowUnits.subarray(0, n));
    const values = new Array(widths.length);
    for (let c = 0, start = 0; c < widths.length; start = ends[c++]) {
      values[c] = text.slice(start, ends[c]);
    }
    return values;
  };
}

// Rows present in the bytes: a table cut short by a stop holds fewer than its count says.
function wholeRows({rows, headerLength, rowLength}, length) {
  return Math.max(0, Math.min(rows, Math.floor((length - headerLength) / rowLength)));
}

// WebKit copies a blob's bytes on the page's thread, even for a blob made in a worker: about a
// third of a second for a table of 54 MB. There a large blob is made of blobs of 8 MiB, each made
// on its own (a blob of blobs copies nothing); elsewhere each blob made costs about 10 ms, so it
// is made at once. Every iOS browser is WebKit; Chromium's engine names itself Chrome.
const USER_AGENT = self.navigator.userAgent;
const BLOB_PIECE = /AppleWebKit\//.test(USER_AGENT) && !/Chrome\//.test(USER_AGENT) ? 8 << 20
                                                                                      : Infinity;

const PIECES_TO_PAGE = BLOB_PIECE !== Infinity;

function blobOf(arrays, type) {
  if (BLOB_PIECE === Infinity) return new Blob(arrays, {type});
  const parts = [];
  for (const bytes of arrays) {
    for (let at = 0; at < bytes.length; at += BLOB_PIECE) {
      parts.push(new Blob([bytes.subarray(at, at + BLOB_PIECE)]));
    }
  }
  return new Blob(parts, {type});
}

const QUOTE = 0x22;
const COMMA = 0x2c;
const CR = 0x0d;
const LF = 0x0a;
const UTF8_BOM = [0xef, 0xbb, 0xbf];
const PIECE_SIZE = 4 << 20;

// The CSV: UTF-8 with a byte-order mark, CR LF, a header of the column names, each value quoted
// when it holds a quote, a comma or a line break (RFC 4180), quotes doubled. Written in one pass
// over the table's bytes.
const CSV_QUOTES = 1 << 24;  // a byte that makes its value quoted
function csvForms(forms) {
  // Each byte's UTF-8 form, its bytes in the low 24 bits (first byte lowest), its length in 24-25.
  const packed = new Int32Array(256);
  forms.forEach((form, b) => {
    let value = 0;
    for (let k = form.length - 1; k >= 0; k--) value = (value << 8) | form[k];
    // ASCII as it is, as a reader of the table takes it.
    packed[b] = b < 0x80 ? b | (1 << 25) : value | (form.length << 25);
  });
  for (const b of [QUOTE, COMMA, CR, LF]) packed[b] |= CSV_QUOTES;
  return packed;
}

// Writes CSV lines into pieces, each with room for a whole row at its worst (every byte 3 of
// UTF-8, every value quoted, every quote doubled).
function csvWriter(packed, rowRoom) {
  const pieces = [];
  let out = new Uint8Array(PIECE_SIZE);
  let n = 0;
  function room(need) {
    if (n + need <= out.length) return;
    pieces.push(out.subarray(0, n));
    out = new Uint8Array(Math.max(PIECE_SIZE, need));
    n = 0;
  }
  // Each byte is looked at once: the trailing spaces and NULs from the end, the value's bytes
  // from its start. At the first byte that needs quotes, what was written moves up one for the
  // opening quote.
  function row(bytes, start, rowWidths) {
    let at = start;
    for (let c = 0; c < rowWidths.length; c++) {
      if (c > 0) out[n++] = COMMA;
      const begin = n;
      let quoted = false;
      for (let i = at, end = valueEnd(bytes, at, rowWidths[c]); i < end; i++) {
        const b = bytes[i];
        const form = packed[b];
        if (form & CSV_QUOTES && !quoted) {
          out.copyWithin(begin + 1, begin, n);
          out[begin] = QUOTE;
          n++;
          quoted = true;
        }
        if (b === QUOTE) out[n++] = QUOTE;
        out[n] = form;
        out[n + 1] = form >> 8;
        out[n + 2] = form >> 16;
        n += (form >> 25) & 3;
      }
      if (quoted) out[n++] = QUOTE;
      at += rowWidths[c];
    }
    out[n++] = CR;
    out[n++] = LF;
  }
  return {
    // The byte-order mark and the header's line of the column names.
    head(names, nameWidths) {
      room(UTF8_BOM.length + 6 * names.length + rowRoom);
      out.set(UTF8_BOM, n);
      n += UTF8_BOM.length;
      row(names, 0, nameWidths);
    },
    // count rows of rowLength bytes from bytes[start] on, each after its deletion flag.
    rows(bytes, start, count, rowLength, widths) {
      for (let r = 0; r < count; r++) {
        room(rowRoom + 2);
        row(bytes, start + r * rowLength + 1, widths);
      }
    },
    end() {
      pieces.push(out.subarray(0, n));
      return pieces;
    },
  };
}

// --- the helpers ------------------------------------------------------------------------------

// What a helper does, each job asked on its port and answered there with the job's id.
function serveHelper(port) {
  const streams = new Map();
  const answer = (id, done) => {
    done.then((value) => port.postMessage({id, value}),
              () => port.postMessage({id, value: null}));
  };
  let rows = null;  // this helper's share of the table's rows: {bytes, count, rowLength, widths}
  port.onmessage = (event) => {
    const job = event.data;
    try {
      if (job.kind === "rows") {
        rows = job;
      } else if (job.kind === "csv") {
        const writer = csvWriter(job.packed, job.rowRoom);
        writer.rows(rows.bytes, 0, rows.count, rows.rowLength, rows.widths);
        port.postMessage({id: job.id, value: blobOf(writer.end(), "text/csv")});
      } else if (job.kind === "number") {
        const texts = rowTexts(rows.bytes, {headerLength: 0, rowLength: rows.rowLength,
                                            widths: rows.widths}, job.forms);
        const share = buildWorkbook.numberShare(textRows(texts, 0, rows.count), rows.widths.length);
        port.postMessage({id: job.id, value: share}, [share.numbers.buffer]);
      } else if (job.kind === "open") {
        // A part that comes in pieces, deflated as they come.
        let controller = null;
        const stream = new ReadableStream({
          start(c) {
            controller = c;
          },
        });
        streams.set(job.id, controller);
        answer(job.id, buildWorkbook.deflated(stream));
      } else if (job.kind === "write") {
        streams.get(job.id).enqueue(job.bytes);
      } else if (job.kind === "close") {
        streams.get(job.id).close();
        streams.delete(job.id);
      } else if (job.kind === "strings") {
        answer(job.id, buildWorkbook.stringsEntry(job.texts, job.cells));
      }
    } catch {
      port.postMessage({id: job.id, value: null});
    }
  };
}

// This worker's side: each helper's port, and the jobs it has not answered yet. A job is
// answered null when its helper fails (the page says so) or takes too long, and its work is then
// done here: a run never waits on a helper for ever.
const helpers = [];
const HELPER_WAIT_MS = 10000;
const HELPER_BYTES_A_MS = 4000;  // and a millisecond more for each of these bytes it was given
let lastJob = 0;

function takeHelpers(ports) {
  for (const port of ports) {
    const helper = {port, failed: false, jobs: new Map()};
    port.onmessage = (event) => answered(helper, event.data.id, event.data.value);
    helpers.push(helper);
  }
}

function answered(helper, id, value) {
  const job = helper.jobs.get(id);
  if (!job) return;
  helper.jobs.delete(id);
  clearTimeout(job.timer);
  job.resolve(value);
}

// A helper that failed, or kept a job too long, is asked nothing more.
function helperFailed(index) {
  const helper = helpers[index];
  if (!helper) return;
  helper.failed = true;
  for (const id of [...helper.jobs.keys()]) answered(helper, id, null);
}

const liveHelpers = () => helpers.filter((helper) => !helper.failed);

// The answer to a job, or null. Its wait starts now (for a part sent in pieces, at its end).
function expect(helper, id, bytes) {
  return new Promise((resolve) => {
    if (helper.failed) {
      resolve(null);
      return;
    }
    const timer = setTimeout(() => helperFailed(helpers.indexOf(helper)),
                             HELPER_WAIT_MS + bytes / HELPER_BYTES_A_MS);
    helper.jobs.set(id, {resolve, timer});
  });
}

function ask(helper, job, transfer, bytes) {
  const id = ++lastJob;
  const answer = expect(helper, id, bytes);
  helper.port.postMessage(Object.assign({id}, job), transfer);
  return answer;
}

// A sink that hands a part's pieces to a helper as they are written; end() gives the part's
// entry, or null.
function helperSink(helper) {
  const id = ++lastJob;
  let bytes = 0;
  helper.port.postMessage({id, kind: "open"});
  return {
    write(piece) {
      bytes += piece.length;
      helper.port.postMessage({id, kind: "write", bytes: piece});
    },
    end() {
      const answer = expect(helper, id, bytes);
      helper.port.postMessage({id, kind: "close"});
      return answer;
    },
  };
}

// The table's rows in shares: the first for this worker, one for each helper (a copy of its rows'
// bytes), which writes the CSV of its rows and numbers their texts for the workbook when asked.
// None for a small table: a helper's copy and answer would cost more.
const SHARED_ROWS = 2048;
function shareRows(table, description) {
  const {headerLength, rowLength, widths} = description;
  const count = wholeRows(description, table.length);
  const live = count >= SHARED_ROWS ? liveHelpers() : [];
  const shares = [];
  const parts = live.length + 1;
  for (let k = 0, first = 0; k < parts && live.length > 0; k++) {
    const share = Math.floor(count * (k + 1) / parts) - first;
    const helper = k === 0 ? null : live[k - 1];
    if (helper) {
      const start = headerLength + first * rowLength;
      const bytes = table.slice(start, start + share * rowLength);
      helper.port.postMessage({kind: "rows", bytes, count: share, rowLength, widths},
                              [bytes.buffer]);
    }
    shares.push({helper, first, share, bytes: share * rowLength});
    first += share;
  }
  return shares;
}

// The CSV: the helpers are asked for their shares' rows at once; writeHere() writes the rest
// (this worker's share, or all rows where there are no shares); blob() resolves to the whole,
// with the rows of a helper that fails written here.
function csvJobs(table, description, forms, shares) {
  const {headerLength, rowLength, columns, widths} = description;
  const packed = csvForms(forms);
  const rowRoom = 6 * rowLength + 3 * columns.length + 2;
  const count = wholeRows(description, table.length);
  const writeRows = (first, share) => {
    const writer = csvWriter(packed, rowRoom);
    writer.rows(table, headerLength + first * rowLength, share, rowLength, widths);
    return blobOf(writer.end(), "");
  };
  const made = shares.map(({helper, bytes}) =>
    helper ? ask(helper, {kind: "csv", packed, rowRoom}, [], bytes) : null);
  const head = csvWriter(packed, rowRoom);
  const names = new TextEncoder().encode(columns.map((column) => column.name).join(""));
  head.head(names, columns.map((column) => column.name.length));
  const parts = [blobOf(head.end(), "")];
  return {
    writeHere() {
      if (shares.length === 0) parts.push(writeRows(0, count));
      shares.forEach(({helper, first, share}, k) => {
        if (!helper) made[k] = writeRows(first, share);
      });
    },
    async blob() {
      for (let k = 0; k < shares.length; k++) {
        const blob = await made[k];
        parts.push(blob instanceof Blob ? blob : writeRows(shares[k].first, shares[k].share));
      }
      return new Blob(parts, {type: "text/csv"});
    },
  };
}

// The rows first to first + count as arrays of texts.
function textRows(texts, first, count) {
  const rows = [];
  for (let r = first; r < first + count; r++) rows.push(texts(r));
  return rows;
}

// The workbook's large parts, deflated by helpers: the sheet as it is written by one, the shared
// strings by another (or the same, where there is one).
function workbookElsewhere() {
  const live = liveHelpers();
  if (live.length === 0) return null;
  const sheetHelper = live[0];
  const stringsHelper = live[Math.min(1, live.length - 1)];
  return {
    sheet: () => helperSink(sheetHelper),
    strings: (texts, cells) => ask(stringsHelper, {kind: "strings", texts, cells}, [],
                                   8 * texts.length),
  };
}

// Lets the messages waiting for this worker in, between pieces of a long task.
const turns = new MessageChannel();
function nextTurn() {
  return new Promise((resolve) => {
    turns.port1.onmessage = () => resolve();
    turns.port2.postMessage(null);
  });
}

// What the run sends to the page as it goes: console bytes gathered for a few milliseconds (one
// message per title would cost more than the run), and the whole records read so far (deleted
// entries have no console line, so the reads, not the titles, say how far the run is).
function runEvents() {
  // Gathered in one array, reused: a fresh array for each of the program's writes cost WebKit
  // more than copying their bytes.
  let pending = new Uint8Array(256 * 1024);
  let pendingLength = 0;
  let lastConsole = 0;
  let lastProgress = -Infinity;
  let recordsRead = 0;
  function flushConsole() {
    if (pendingLength === 0) return;
    const bytes = pending.slice(0, pendingLength);
    pendingLength = 0;
    self.postMessage({kind: "console", bytes}, [bytes.buffer]);
  }
  return {
    status: null,
    // The bytes are the program's own, to be copied before it goes on.
    console(bytes) {
      if (pendingLength + bytes.length > pending.length) {
        const larger = new Uint8Array(Math.max(2 * pending.length, pendingLength + bytes.length));
        larger.set(pending.subarray(0, pendingLength));
        pending = larger;
      }
      pending.set(bytes, pendingLength);
      pendingLength += bytes.length;
      const now = performance.now();
      if (now - lastConsole >= CONSOLE_EVERY_MS) {
        lastConsole = now;
        flushConsole();
      }
    },
    read(end) {
      const records = Math.floor(end / RECORD_SIZE);
      if (records <= recordsRead) return;
      recordsRead = records;
      // The first movie record at once, so that a page can tell a run under way from one not
      // begun.
      const now = performance.now();
      if (records > 2 && (lastProgress < 0 || now - lastProgress >= PROGRESS_EVERY_MS)) {
        lastProgress = now;
        self.postMessage({kind: "progress", records});
      }
    },
    flushConsole,
  };
}

async function run({name, size, slices}) {
  const started = performance.now();
  const module = await moduleReady;
  const FS = module.FS;
  const output = tableName(name);
  FS.mkdir("/run");
  FS.chdir("/run");
  events = runEvents();
  const catalogueNode = installCatalogue(FS, name, slices.map((slice) => new Uint8Array(slice)),
                                         size, events.read);
  const ready = prepared && prepared.size === size ? prepared : null;
  prepared = null;
  let tableNode = null;
  presizeTable(FS, "/run", output, size, ready, (node, store) => {
    tableNode = node;
    runTable = store;
  });
  module.callMain([name, output]);
  events.flushConsole();
  const programMs = performance.now() - started;

  // A table named as the catalogue is the catalogue itself (the program refuses to write it); one
  // the program removed again is none.
  const found = FS.analyzePath("/run/" + output);
  const tableIsCatalogue = found.exists && found.object === catalogueNode;
  const store = tableNode && found.exists && found.object === tableNode ? runTable : null;
  const status = events.status;
  // After a completed run where the page makes the blob, most of the table is with it already.
  const rest = status === 0 && store ? store.rest() : null;
  const blob = store && !rest ? blobOf([await store.whole()], "application/octet-stream") : null;
  const blobMs = performance.now() - started - programMs;
  const message = {kind: "end", status, name: output, tableIsCatalogue, programMs, blobMs,
                   table: blob, tableRest: rest, tableLength: store ? store.usedBytes : null,
                   sentAt: performance.timeOrigin + performance.now()};
  const complete = status === 0 && store !== null;
  let description = null;
  let forms = null;
  let texts = null;
  if (complete) {
    const start = store.start(HEADER_SIZE + PREVIEW_ROWS * ROW_SIZE);
    description = describeTable(start);
    forms = knownReaderForms || readerForms(module);
    const count = wholeRows(description, store.usedBytes);
    texts = rowTexts(start, description, forms);
    const preview = [];
    for (let r = 0; r < Math.min(count, PREVIEW_AT_ONCE); r++) preview.push(texts(r));
    Object.assign(message, {rows: count, columns: description.columns.map((c) => c.name),
                            preview, previewRows: Math.min(count, PREVIEW_ROWS)});
  }
  self.postMessage(message, rest && rest.tail ? [rest.tail.buffer] : []);
  if (!complete) return;
  // The preview's other rows come just after: the page shows its first ones alone at first.
  const morePreview = [];
  for (let r = PREVIEW_AT_ONCE; r < message.previewRows; r++) morePreview.push(texts(r));
  if (morePreview.length > 0) self.postMessage({kind: "preview", rows: morePreview});
  const table = await store.whole();

  // The result is on screen; now the files that take longer, each offered as soon as it is made.
  const shares = shareRows(table, description);
  const csv = csvJobs(table, description, forms, shares);
  const workbookShares = typeof buildWorkbook === "function" && shares.length > 0;
  // Each share's texts numbered for the workbook, by its helper or here.
  const numbered = workbookShares ? shares.map(({helper, bytes}) =>
    helper ? ask(helper, {kind: "number", forms}, [], bytes) : null) : [];
  csv.writeHere();
  const csvPosted = csv.blob().then((blob) => {
    self.postMessage({kind: "csv", blob, ms: performance.now() - started});
  });
  if (workbookShares) {
    // This worker joins the numberings and writes the sheet.
    // Rows numbered here once the CSV is offered (its shares come about when this worker's is
    // written), and in turns, so that no message waits long behind them.
    await csvPosted;
    const texts = rowTexts(table, description, forms);
    const numberHere = async ({first, share}) => {
      const parts = [];
      for (let r = first; r < first + share; r += NUMBER_TURN) {
        const rows = textRows(texts, r, Math.min(NUMBER_TURN, first + share - r));
        parts.push(buildWorkbook.numberShare(rows, description.widths.length));
        await nextTurn();
      }
      return parts;
    };
    const numberings = [];
    for (let k = 0; k < shares.length; k++) {
      const got = shares[k].helper ? await numbered[k] : null;
      numberings.push(...(got ? [got] : await numberHere(shares[k])));
    }
    const workbook = await buildWorkbook.fromShares(message.columns, numberings, (done) => {
      self.postMessage({kind: "xlsx-progress", fraction: done});
    }, workbookElsewhere());
    self.postMessage({kind: "xlsx", ms: performance.now() - started,
                      blob: blobOf([workbook], XLSX_TYPE)});
  } else if (typeof buildWorkbook === "function") {
    let lastProgress = performance.now();
    const workbookProgress = (fraction) => {
      const now = performance.now();
      if (now - lastProgress < PROGRESS_EVERY_MS) return;
      lastProgress = now;
      self.postMessage({kind: "xlsx-progress", fraction});
    };
    const texts = rowTexts(table, description, forms);
    const rows = [];
    for (let r = 0; r < message.rows; r++) {
      rows.push(texts(r));
      if (r % 1024 === 0) workbookProgress(WORKBOOK_TEXTS_SHARE * r / message.rows);
      // The CSV's shares, once the helpers have them, are made into its blob and offered at once.
      if (r % WORKBOOK_TEXTS_TURN === WORKBOOK_TEXTS_TURN - 1) await nextTurn();
    }
    const workbook = await buildWorkbook(message.columns, rows, (done) => {
      workbookProgress(WORKBOOK_TEXTS_SHARE + (1 - WORKBOOK_TEXTS_SHARE) * done);
    }, workbookElsewhere());
    self.postMessage({kind: "xlsx", ms: performance.now() - started,
                      blob: blobOf([workbook], XLSX_TYPE)});
  }
  await csvPosted;
  self.postMessage({kind: "done"});
}

// Whatever fails in here ends in the page's own message, never in a page left waiting.
self.onmessage = IS_HELPER ? (event) => serveHelper(event.data.port) : (event) => {
  if (event.data.kind === "helpers") {
    takeHelpers(event.data.ports);
    return;
  }
  if (event.data.kind === "helper-failed") {
    helperFailed(event.data.index);
    return;
  }
  if (event.data.kind === "prepare") {
    prepare(event.data.size);
    return;
  }
  if (event.data.kind === "piece") {
    runTable.back(event.data.index, event.data.bytes);
    return;
  }
  run(event.data).catch((error) => {
    const errno = error && error.errno !== undefined ? `the file system's error ${error.errno}`
                                                     : "";
    self.postMessage({kind: "failed",
                      message: String(error && (error.stack || error.message) || errno || error)});
  });
};
