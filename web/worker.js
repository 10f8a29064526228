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

// Output in pieces of about a mebibyte, put together once as a Blob.
class ByteSink {
  constructor() {
    this.pieces = [];
    this.piece = new Uint8Array(1 << 20);
    this.used = 0;
  }
  byte(b) {
    if (this.used === this.piece.length) this.flush();
    this.piece[this.used++] = b;
  }
  bytes(array) {
    for (let i = 0; i < array.length; i++) this.byte(array[i]);
  }
  flush() {
    this.pieces.push(this.piece.slice(0, this.used));
    this.used = 0;
  }
  blob(type) {
    this.flush();
    return new Blob(this.pieces, {type});
  }
}

const QUOTE = 0x22;
const COMMA = 0x2c;
const CR = 0x0d;
const LF = 0x0a;
const UTF8_BOM = [0xef, 0xbb, 0xbf];

// Writes one value: trailing spaces and NULs dropped, as a reader does, then quoted when it holds a
// quote, a comma or a line break (RFC 4180), quotes doubled.
function writeValue(sink, forms, row, start, width) {
  let end = start + width;
  while (end > start && (row[end - 1] === 0x20 || row[end - 1] === 0x00)) end--;
  let quoted = false;
  for (let i = start; i < end; i++) {
    const b = row[i];
    if (b === QUOTE || b === COMMA || b === CR || b === LF) {
      quoted = true;
      break;
    }
  }
  if (quoted) sink.byte(QUOTE);
  for (let i = start; i < end; i++) {
    const b = row[i];
    if (b < 0x80) {
      if (b === QUOTE) sink.byte(QUOTE);
      sink.byte(b);
    } else {
      sink.bytes(forms[b]);
    }
  }
  if (quoted) sink.byte(QUOTE);
}

// A value for the preview: the same characters the CSV holds, without its quoting.
function previewValue(forms, row, start, width) {
  let end = start + width;
  while (end > start && (row[end - 1] === 0x20 || row[end - 1] === 0x00)) end--;
  const sink = new ByteSink();
  for (let i = start; i < end; i++) sink.bytes(forms[row[i]]);
  sink.flush();
  return new TextDecoder().decode(sink.pieces[0]);
}

// The CSV (UTF-8 with a byte-order mark, CR LF, a header of the column names) and the preview's
// first rows, both read from the finished table's bytes.
function readRows(table, forms) {
  const {rows, headerLength, rowLength, columns} = describeTable(table);
  const sink = new ByteSink();
  const encoder = new TextEncoder();
  sink.bytes(UTF8_BOM);
  columns.forEach((column, n) => {
    if (n > 0) sink.byte(COMMA);
    writeValue(sink, forms, encoder.encode(column.name), 0, column.name.length);
  });
  sink.byte(CR);
  sink.byte(LF);
  const preview = [];
  for (let r = 0; r < rows; r++) {
    const start = headerLength + r * rowLength;
    if (start + rowLength > table.length) break;
    if (table[start] === 0x2a) continue;  // a deleted row, which readers skip
    const row = table.subarray(start, start + rowLength);
    const shown = preview.length < PREVIEW_ROWS ? [] : null;
    let at = 1;
    columns.forEach((column, n) => {
      if (n > 0) sink.byte(COMMA);
      writeValue(sink, forms, row, at, column.width);
      if (shown) shown.push(previewValue(forms, row, at, column.width));
      at += column.width;
    });
    sink.byte(CR);
    sink.byte(LF);
    if (shown) preview.push(shown);
  }
  return {csv: sink.blob("text/csv"), columns: columns.map((c) => c.name), preview, rows};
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
  module.callMain([name, output]);

  // A table named as the catalogue is the catalogue itself (the program refuses to write it).
  const found = FS.analyzePath(output);
  const tableIsCatalogue = found.exists && found.object === catalogueNode;
  const table = found.exists && !tableIsCatalogue ? FS.readFile(output) : null;
  const message = {kind: "end", status, name: output, table, tableIsCatalogue,
                   copiedBytes: copy.copiedBytes};
  if (status === 0 && table) Object.assign(message, readRows(table, readerForms(module)));
  self.postMessage(message, table ? [table.buffer] : []);
};
