// The worker: one run of the program on a copy of one catalogue, then what the page offers of the
// table. The page starts a new worker for every run; the program's module comes before this text.
"use strict";

const BLOCK_SIZE = 64 * 1024;
const PREVIEW_ROWS = 100;

// The catalogue as the program sees it: each block is read from the chosen file the first time the
// program touches it and kept from then on, and the program's writes (record 0 goes back at the
// end) land in the kept blocks. So the chosen file is never written, and a file too large to be a
// catalogue costs no more than the blocks the program reads before it says so.
class CatalogueCopy {
  constructor(file) {
    this.file = file;
    this.size = file.size;
    this.blocks = new Map();
    this.copiedBytes = 0;
    this.reader = new FileReaderSync();
  }

  block(index, FS) {
    let block = this.blocks.get(index);
    if (block) return block;
    block = new Uint8Array(BLOCK_SIZE);
    const start = index * BLOCK_SIZE;
    const end = Math.min(start + BLOCK_SIZE, this.file.size);
    if (start < end) {
      let bytes;
      try {
        bytes = this.reader.readAsArrayBuffer(this.file.slice(start, end));
      } catch (error) {
        // The file went away or cannot be read: the host's I/O error, as a disk would give.
        throw new FS.ErrnoError(29 /* EIO */);
      }
      block.set(new Uint8Array(bytes));
      this.copiedBytes += bytes.byteLength;
    }
    this.blocks.set(index, block);
    return block;
  }

  // Copies between the kept blocks and buffer; toFile says which way.
  transfer(FS, buffer, offset, length, position, toFile) {
    let done = 0;
    while (done < length) {
      const at = position + done;
      const block = this.block(Math.floor(at / BLOCK_SIZE), FS);
      const within = at % BLOCK_SIZE;
      const part = Math.min(length - done, BLOCK_SIZE - within);
      if (toFile) {
        block.set(buffer.subarray(offset + done, offset + done + part), within);
      } else {
        buffer.set(block.subarray(within, within + part), offset + done);
      }
      done += part;
    }
  }

  // Puts the copy into the runtime's file system under name, as a regular file of the file's size.
  install(FS, name) {
    FS.writeFile(name, new Uint8Array(0));
    const node = FS.lookupPath(name).node;
    node.usedBytes = this.size;
    const copy = this;
    const memoryOps = node.stream_ops;
    node.stream_ops = Object.assign({}, memoryOps, {
      read(stream, buffer, offset, length, position) {
        const count = Math.max(0, Math.min(length, copy.size - position));
        copy.transfer(FS, buffer, offset, count, position, false);
        return count;
      },
      write(stream, buffer, offset, length, position) {
        copy.transfer(FS, buffer, offset, length, position, true);
        copy.size = Math.max(copy.size, position + length);
        node.usedBytes = copy.size;
        node.timestamp = Date.now();
        return length;
      },
    });
    // The program never cuts its catalogue; a cut here would have to drop kept blocks.
    const memoryNodeOps = node.node_ops;
    node.node_ops = Object.assign({}, memoryNodeOps, {
      setattr(target, attributes) {
        if (attributes.size !== undefined) throw new FS.ErrnoError(63 /* EPERM */);
        memoryNodeOps.setattr(target, attributes);
      },
    });
    return node;
  }
}

// The catalogue's name with its extension (from the last dot on, a leading dot aside) replaced.
function tableName(name) {
  const dot = name.lastIndexOf(".");
  return (dot > 0 ? name.slice(0, dot) : name) + ".DBF";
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
  return {rows, headerLength, rowLength, columns};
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

const QUOTE = 0x22;
const COMMA = 0x2c;
const CR = 0x0d;
const LF = 0x0a;
const UTF8_BOM = [0xef, 0xbb, 0xbf];
const PIECE_SIZE = 4 << 20;

// The value's end with trailing spaces and NULs dropped, as a reader drops them.
function valueEnd(row, start, width) {
  let end = start + width;
  while (end > start && (row[end - 1] === 0x20 || row[end - 1] === 0x00)) end--;
  return end;
}

// A value for the preview: the characters the CSV holds, without its quoting.
function previewValue(forms, row, start, width) {
  const end = valueEnd(row, start, width);
  const parts = [];
  for (let i = start; i < end; i++) parts.push(...forms[row[i]]);
  return new TextDecoder().decode(new Uint8Array(parts));
}

// The CSV: UTF-8 with a byte-order mark, CR LF, a header of the column names, each value quoted
// when it holds a quote, a comma or a line break (RFC 4180), quotes doubled. Written in pieces,
// each with room for a whole row at its worst (every byte 3 of UTF-8, every value quoted).
function writeCsv(table, {rows, headerLength, rowLength, columns}, forms) {
  const formBytes = new Uint8Array(256 * 3);
  const formLength = new Uint8Array(256);
  forms.forEach((form, b) => {
    formBytes.set(form, 3 * b);
    formLength[b] = form.length;
  });
  const rowRoom = 3 * rowLength + 3 * columns.length + 2;
  const pieces = [];
  let out = new Uint8Array(PIECE_SIZE);
  let n = 0;
  function room(need) {
    if (n + need <= out.length) return;
    pieces.push(out.subarray(0, n));
    out = new Uint8Array(Math.max(PIECE_SIZE, need));
    n = 0;
  }
  function value(bytes, start, width) {
    const end = valueEnd(bytes, start, width);
    let quoted = false;
    for (let i = start; i < end && !quoted; i++) {
      const b = bytes[i];
      quoted = b === QUOTE || b === COMMA || b === CR || b === LF;
    }
    if (quoted) out[n++] = QUOTE;
    for (let i = start; i < end; i++) {
      const b = bytes[i];
      if (b < 0x80) {
        if (b === QUOTE) out[n++] = QUOTE;
        out[n++] = b;
      } else {
        const at = 3 * b;
        const length = formLength[b];
        out[n++] = formBytes[at];
        if (length > 1) out[n++] = formBytes[at + 1];
        if (length > 2) out[n++] = formBytes[at + 2];
      }
    }
    if (quoted) out[n++] = QUOTE;
  }
  function row(bytes, start, widths) {
    let at = start;
    for (let c = 0; c < widths.length; c++) {
      if (c > 0) out[n++] = COMMA;
      value(bytes, at, widths[c]);
      at += widths[c];
    }
    out[n++] = CR;
    out[n++] = LF;
  }
  const names = new TextEncoder().encode(columns.map((column) => column.name).join(""));
  room(UTF8_BOM.length + 3 * names.length + rowRoom);
  out.set(UTF8_BOM, n);
  n += UTF8_BOM.length;
  row(names, 0, columns.map((column) => column.name.length));
  const widths = columns.map((column) => column.width);
  for (let r = 0; r < rows; r++) {
    const start = headerLength + r * rowLength;
    if (start + rowLength > table.length) break;
    if (table[start] === 0x2a) continue;  // a deleted row, which readers skip
    room(rowRoom);
    row(table, start + 1, widths);
  }
  pieces.push(out.subarray(0, n));
  return new Blob(pieces, {type: "text/csv"});
}

// The CSV and the preview's first rows, both read from the finished table's bytes.
function readRows(table, forms) {
  const description = describeTable(table);
  const {rows, headerLength, rowLength, columns} = description;
  const preview = [];
  for (let r = 0; r < rows && preview.length < PREVIEW_ROWS; r++) {
    const start = headerLength + r * rowLength;
    if (start + rowLength > table.length) break;
    if (table[start] === 0x2a) continue;
    let at = start + 1;
    preview.push(columns.map((column) => {
      const text = previewValue(forms, table, at, column.width);
      at += column.width;
      return text;
    }));
  }
  return {csv: writeCsv(table, description, forms), columns: columns.map((c) => c.name), preview,
          rows};
}

self.onmessage = async (event) => {
  const file = event.data.file;
  const name = file.name;
  const output = tableName(name);
  let status = null;
  const module = await createReelout({
    onConsoleBytes(bytes) {
      self.postMessage({kind: "console", bytes}, [bytes.buffer]);
    },
    onProgramEnd(code) {
      if (status === null) status = code;
    },
    print() {},
    printErr() {},
  });
  const FS = module.FS;
  FS.mkdir("/run");
  FS.chdir("/run");
  const copy = new CatalogueCopy(file);
  const catalogueNode = copy.install(FS, name);
  const started = performance.now();
  module.callMain([name, output]);
  const programMs = performance.now() - started;

  // A table named as the catalogue is the catalogue itself (the program refuses to write it).
  const found = FS.analyzePath(output);
  const tableIsCatalogue = found.exists && found.object === catalogueNode;
  const table = found.exists && !tableIsCatalogue ? FS.readFile(output) : null;
  const message = {kind: "end", status, name: output, table, tableIsCatalogue,
                   copiedBytes: copy.copiedBytes, programMs};
  if (status === 0 && table) Object.assign(message, readRows(table, readerForms(module)));
  message.workerMs = performance.now() - started;
  self.postMessage(message, table ? [table.buffer] : []);
};
