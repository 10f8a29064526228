// The rows as a workbook for spreadsheets: one sheet, every value a text cell, so that 007 stays
// 007 and =1+1 stays a text. A plain script: in the page it runs inside the worker's one classic
// script, after the program's module and the zip library (zip.js, as the name zipJs), so it adds
// one global name and nothing else.
//
//   buildWorkbook(columnNames, rows, progress, elsewhere) -> Promise<Uint8Array>, the .xlsx
//   file's bytes
//
// columnNames: the header's strings; rows: arrays of strings, each as long as columnNames. An
// empty string leaves its cell empty. progress, if a function, is called with the fraction done
// (0 to 1) as the sheet is written and once more with 1 at the end. Rejects (TypeError,
// RangeError) anything else. The same arguments give the same bytes in every engine.
//
// elsewhere, if given, lets other workers deflate the two large parts while this one goes on:
// elsewhere.sheet(), a sink {write(bytes), end()} that is given the sheet's bytes as they are
// written, or null; elsewhere.strings(texts, cells), a promise of the shared strings' entry, or
// null. Each entry ({data, crc, size}, as buildWorkbook.deflated makes it) may be null: the part
// is then deflated here, so a worker that fails costs time, never the file.
//
//   buildWorkbook.deflated(readable) -> Promise<{data, crc, size}>: a part's bytes, a stream of
//   Uint8Arrays, deflated as the workbook's zip deflates them
//   buildWorkbook.stringsEntry(texts, cells) -> Promise<{data, crc, size}>: the shared strings'
//   part, deflated
const buildWorkbook = (() => {
  "use strict";

  // A sheet holds at most 1048576 rows, the header among them, and a cell 32767 characters.
  const MAX_ROWS = 1048575;
  const MAX_TEXT = 32767;
  // Widths are in characters of the default font; a long description scrolls instead.
  const MIN_WIDTH = 4;
  const MAX_WIDTH = 60;
  // A bold header name takes about this many characters more than its length.
  const BOLD_ROOM = 2;
  // Measured on 65535 real-looking rows: level 6 takes 1.3-1.7 times as long as level 1 for a file
  // a quarter smaller (6.4 MB, 8.3 MB); level 3 is no quicker than 1 in Firefox.
  const DEFLATE_LEVEL = 1;

  // Each piece of the sheet's XML is handed to the compressor at about this size.
  const PIECE_BYTES = 1 << 20;

  // --- XML text -----------------------------------------------------------------------------

  const ascii = (text) => Uint8Array.from(text, (ch) => ch.charCodeAt(0));

  // The workbook's escape of a character: "_x" and four hex digits of its UTF-16 unit, "_".
  const hexEscape = (unit) => "_x" + unit.toString(16).toUpperCase().padStart(4, "0") + "_";

  // What a text cannot hold as it stands, among ASCII: the markup characters; CR, which a parser
  // reads back as LF; the C0 controls other than tab and LF, which XML 1.0 cannot hold at all.
  // Each unit's form is at ASCII_FORMS[8 * unit], ASCII_LENGTHS[unit] bytes long.
  const ASCII_FORMS = new Uint8Array(8 * 0x80);
  const ASCII_LENGTHS = new Uint8Array(0x80);
  for (let unit = 0; unit < 0x80; unit++) {
    let form = String.fromCharCode(unit);
    if (unit === 0x26) form = "&amp;";
    if (unit === 0x3c) form = "&lt;";
    if (unit === 0x3e) form = "&gt;";
    if (unit === 0x0d) form = "&#13;";
    if (unit < 0x20 && unit !== 0x09 && unit !== 0x0a && unit !== 0x0d) form = hexEscape(unit);
    ASCII_FORMS.set(ascii(form), 8 * unit);
    ASCII_LENGTHS[unit] = form.length;
  }
  // "_x005F_" is the escape of the underscore itself, written only where a reader would take what
  // follows for an escape: "_x", one to four hex digits (LibreOffice reads "_x4_" as one), then
  // "_" or a character written as an escape ("_x0041" before a control becomes "_x0041_x0001_").
  // Elsewhere "_x" stays as it is, which the readers that decode no escape then show right. No
  // reader here takes "_X" for an escape, so it is never marked.
  const UNDERSCORE_ESCAPE = ascii(hexEscape(0x5f));
  // The most bytes one UTF-16 unit of a text can take: a control's escape, "_x001F_", or an
  // underscore marked and written as it is ("_x005F_" for "_": 7 bytes for 1 unit).
  const MOST_BYTES_PER_UNIT = 7;

  const isHex = (unit) => (unit >= 0x30 && unit <= 0x39) || ((unit | 0x20) >= 0x61 &&
                                                             (unit | 0x20) <= 0x66);

  // Whether the text's unit at i is one that writeText writes as an escape.
  function isEscaped(text, i) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) return ASCII_LENGTHS[unit] === 7;
    if (unit < 0xd800 || (unit > 0xdfff && unit < 0xfffe)) return false;
    if (unit >= 0xfffe) return true;
    const next = text.charCodeAt(i + 1);
    // A hex digit comes before it here, so a low half is always a lone one.
    return !(unit <= 0xdbff && next >= 0xdc00 && next <= 0xdfff);
  }

  // Whether the underscore at text[i] (followed by "x") begins what a reader would decode.
  function beginsEscape(text, i) {
    let k = i + 2;
    while (k < i + 6 && k < text.length && isHex(text.charCodeAt(k))) k++;
    if (k === i + 2 || k >= text.length) return false;
    return text.charCodeAt(k) === 0x5f || isEscaped(text, k);
  }

  function copy(out, n, bytes) {
    for (let k = 0; k < bytes.length; k++) out[n++] = bytes[k];
    return n;
  }

  function copyEscape(out, n, unit) {
    return copy(out, n, ascii(hexEscape(unit)));
  }

  // Writes text as UTF-8 XML character data from out[n] on; returns the end. U+FFFE, U+FFFF and
  // a surrogate without its partner are not XML characters either: they get the escape too.
  function writeText(out, n, text) {
    for (let i = 0; i < text.length; i++) {
      const unit = text.charCodeAt(i);
      if (unit < 0x80) {
        const length = ASCII_LENGTHS[unit];
        if (length > 1) {
          for (let k = 8 * unit, end = k + length; k < end; k++) out[n++] = ASCII_FORMS[k];
        } else if (unit === 0x5f && text.charCodeAt(i + 1) === 0x78 && beginsEscape(text, i)) {
          n = copy(out, n, UNDERSCORE_ESCAPE);
        } else {
          out[n++] = unit;
        }
      } else if (unit < 0x800) {
        out[n++] = 0xc0 | (unit >> 6);
        out[n++] = 0x80 | (unit & 0x3f);
      } else if (unit < 0xd800 || (unit > 0xdfff && unit < 0xfffe)) {
        out[n++] = 0xe0 | (unit >> 12);
        out[n++] = 0x80 | ((unit >> 6) & 0x3f);
        out[n++] = 0x80 | (unit & 0x3f);
      } else {
        const next = text.charCodeAt(i + 1);  // NaN past the end
        if (unit <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
          const point = 0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00);
          out[n++] = 0xf0 | (point >> 18);
          out[n++] = 0x80 | ((point >> 12) & 0x3f);
          out[n++] = 0x80 | ((point >> 6) & 0x3f);
          out[n++] = 0x80 | (point & 0x3f);
          i++;
        } else {
          n = copyEscape(out, n, unit);
        }
      }
    }
    return n;
  }

  // Space, tab, LF or CR at either end: a spreadsheet drops them unless told to keep them.
  function hasOuterSpace(text) {
    return text.charCodeAt(0) <= 0x20 || text.charCodeAt(text.length - 1) <= 0x20;
  }

  function columnLetters(index) {
    let name = "";
    for (let n = index + 1; n > 0; n = Math.floor((n - 1) / 26)) {
      name = String.fromCharCode(65 + ((n - 1) % 26)) + name;
    }
    return name;
  }

  // --- the parts ----------------------------------------------------------------------------

  const XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
  const MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const PACKAGE_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships";
  const TYPE_NS = "http://schemas.openxmlformats.org/package/2006/content-types";
  const OFFICE_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml";

  const CONTENT_TYPES = XML_HEAD +
      `<Types xmlns="${TYPE_NS}">` +
      '<Default Extension="rels" ' +
      'ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      `<Override PartName="/xl/workbook.xml" ContentType="${OFFICE_TYPE}.sheet.main+xml"/>` +
      '<Override PartName="/xl/worksheets/sheet1.xml" ' +
      `ContentType="${OFFICE_TYPE}.worksheet+xml"/>` +
      `<Override PartName="/xl/styles.xml" ContentType="${OFFICE_TYPE}.styles+xml"/>` +
      '<Override PartName="/xl/sharedStrings.xml" ' +
      `ContentType="${OFFICE_TYPE}.sharedStrings+xml"/>` +
      "</Types>";

  const PACKAGE_RELS = XML_HEAD +
      `<Relationships xmlns="${PACKAGE_REL_NS}">` +
      `<Relationship Id="rId1" Type="${REL_NS}/officeDocument" Target="xl/workbook.xml"/>` +
      "</Relationships>";

  const WORKBOOK = XML_HEAD +
      `<workbook xmlns="${MAIN_NS}" xmlns:r="${REL_NS}">` +
      '<bookViews><workbookView activeTab="0"/></bookViews>' +
      '<sheets><sheet name="Movies" sheetId="1" r:id="rId1"/></sheets>' +
      "</workbook>";

  const WORKBOOK_RELS = XML_HEAD +
      `<Relationships xmlns="${PACKAGE_REL_NS}">` +
      `<Relationship Id="rId1" Type="${REL_NS}/worksheet" Target="worksheets/sheet1.xml"/>` +
      `<Relationship Id="rId2" Type="${REL_NS}/styles" Target="styles.xml"/>` +
      `<Relationship Id="rId3" Type="${REL_NS}/sharedStrings" Target="sharedStrings.xml"/>` +
      "</Relationships>";

  // Cell format 0 is the plain default; 1, for the header, differs only in its bold font. The
  // two fills are the ones every workbook must start with.
  const FONT = '<sz val="11"/><name val="Calibri"/><family val="2"/>';
  const STYLES = XML_HEAD +
      `<styleSheet xmlns="${MAIN_NS}">` +
      `<fonts count="2"><font>${FONT}</font><font><b/>${FONT}</font></fonts>` +
      '<fills count="2"><fill><patternFill patternType="none"/></fill>' +
      '<fill><patternFill patternType="gray125"/></fill></fills>' +
      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>" +
      '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>' +
      "</cellStyleXfs>" +
      '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>' +
      '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>' +
      '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>' +
      "</styleSheet>";

  // A column is as wide as its longest text (the header's with room for bold), one more for the
  // margin, at least MIN_WIDTH and at most MAX_WIDTH.
  function columnWidths(longest) {
    return longest.map((n, c) => {
      const width = Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, n + 1));
      return `<col min="${c + 1}" max="${c + 1}" width="${width}" customWidth="1"/>`;
    }).join("");
  }

  // Every text is a shared string (Numbers shows no inline string), each distinct text once.
  const CELL_TAIL = ascii('" t="s"><v>');
  const HEADER_CELL_TAIL = ascii('" t="s" s="1"><v>');
  const CELL_END = ascii("</v></c>");
  const ROW_HEAD = ascii('<row r="');
  const ROW_END = ascii("</row>");
  const ITEM_HEAD = ascii("<si><t>");
  const ITEM_HEAD_SPACE = ascii('<si><t xml:space="preserve">');
  const ITEM_END = ascii("</t></si>");
  // A cell's bytes: '<c r="', a reference of up to 3 letters and 7 digits, the longer tail, an
  // item's number of up to 10 digits, the end. A row's besides its cells; an item's besides its
  // text.
  const CELL_ROOM = 6 + 10 + HEADER_CELL_TAIL.length + 10 + CELL_END.length;
  const ROW_ROOM = '<row r="1048576">'.length + ROW_END.length;
  const ITEM_ROOM = ITEM_HEAD_SPACE.length + ITEM_END.length;

  // Each cell's reference ends in the row's number, which the tail after it begins with.
  const rowTail = new Uint8Array(7 + HEADER_CELL_TAIL.length);

  function writeNumber(out, n, number) {
    if (number >= 10) n = writeNumber(out, n, Math.floor(number / 10));
    out[n++] = 0x30 + (number % 10);
    return n;
  }

  // Bytes written into pieces of about PIECE_BYTES, each with room for what comes next.
  class Pieces {
    constructor(sink) {
      this.done = [];
      this.size = 0;
      this.out = new Uint8Array(PIECE_BYTES);
      this.n = 0;
      this.sink = sink || null;  // given each piece as it is done
    }

    room(need) {
      if (this.n + need <= this.out.length) return;
      this.done.push(this.out.subarray(0, this.n));
      if (this.sink) this.sink.write(this.out.subarray(0, this.n));
      this.size += this.n;
      this.out = new Uint8Array(Math.max(PIECE_BYTES, need));
      this.n = 0;
    }

    // The whole part: head, the pieces, end, in one array.
    join(head, end) {
      const headBytes = new TextEncoder().encode(head);
      const endBytes = ascii(end);
      const last = this.out.subarray(0, this.n);
      const whole = new Uint8Array(headBytes.length + this.size + last.length + endBytes.length);
      whole.set(headBytes);
      let at = headBytes.length;
      for (const piece of [...this.done, last]) {
        whole.set(piece, at);
        at += piece.length;
      }
      whole.set(endBytes, at);
      return whole;
    }
  }

  // Every text's number in the shared strings, in order of first use, the header's first: a
  // numbering goes on from rows to rows. Also the cells that are not empty and the longest text
  // of each column (the header's counts with its bold room only).
  function numbering(columnCount) {
    return {map: new Map(), texts: [], cells: 0, longest: new Array(columnCount).fill(0)};
  }

  // The numbers of the rows' texts, row after row; -1 for an empty cell.
  function numberRows(state, rows, columnCount) {
    const {map, texts, longest} = state;
    const numbers = new Int32Array(rows.length * columnCount);
    let cells = 0;
    let at = 0;
    for (const row of rows) {
      for (let c = 0; c < columnCount; c++) {
        const text = row[c];
        if (text === "") {
          numbers[at++] = -1;
          continue;
        }
        if (text.length > longest[c]) longest[c] = text.length;
        let number = map.get(text);
        if (number === undefined) {
          number = texts.length;
          map.set(text, number);
          texts.push(text);
        }
        cells++;
        numbers[at++] = number;
      }
    }
    state.cells += cells;
    return numbers;
  }

  function headerNumbering(columnNames) {
    const state = numbering(columnNames.length);
    const headerNumbers = numberRows(state, [columnNames], columnNames.length);
    state.longest = columnNames.map((name) => name.length + BOLD_ROOM);
    return {state, headerNumbers};
  }

  // Rows numbered in shares, each on its own ({texts, numbers, cells, longest} of numberRows and
  // a numbering of its own), in order: the numbering of them all, as if numbered at once.
  function joinShares(columnNames, shares) {
    const {state, headerNumbers} = headerNumbering(columnNames);
    const {map, texts, longest} = state;
    let length = 0;
    for (const share of shares) length += share.numbers.length;
    const numbers = new Int32Array(length);
    let at = 0;
    for (const share of shares) {
      const global = new Int32Array(share.texts.length);
      share.texts.forEach((text, i) => {
        let number = map.get(text);
        if (number === undefined) {
          number = texts.length;
          map.set(text, number);
          texts.push(text);
        }
        global[i] = number;
      });
      for (const n of share.numbers) numbers[at++] = n < 0 ? -1 : global[n];
      state.cells += share.cells;
      share.longest.forEach((n, c) => {
        if (n > longest[c]) longest[c] = n;
      });
    }
    return {headerNumbers, numbers, rowCount: length / columnNames.length, texts,
            cells: state.cells, longest};
  }

  // The sheet's rows, the header as row 1, every cell the number of its text in the shared
  // strings.
  function sheetRows(columnNames, numbered, progress, sink) {
    const columnCount = columnNames.length;
    const cellHeads = columnNames.map((_, c) => ascii(`<c r="${columnLetters(c)}`));
    const {headerNumbers, numbers} = numbered;
    const sheet = new Pieces(sink);
    const all = numbered.rowCount + 1;
    for (let r = 0; r < all; r++) {
      const row = r === 0 ? headerNumbers : numbers;
      let at = r === 0 ? 0 : (r - 1) * columnCount;
      const tail = r === 0 ? HEADER_CELL_TAIL : CELL_TAIL;
      sheet.room(ROW_ROOM + columnCount * CELL_ROOM);
      const out = sheet.out;
      let n = sheet.n;
      const digits = writeNumber(rowTail, 0, r + 1);
      rowTail.set(tail, digits);
      const tailLength = digits + tail.length;
      n = copy(out, n, ROW_HEAD);
      for (let k = 0; k < digits; k++) out[n++] = rowTail[k];
      out[n++] = 0x22;  // "
      out[n++] = 0x3e;  // >
      for (let c = 0; c < columnCount; c++, at++) {
        const number = row[at];
        if (number < 0) continue;
        n = copy(out, n, cellHeads[c]);
        for (let k = 0; k < tailLength; k++) out[n++] = rowTail[k];
        n = writeNumber(out, n, number);
        n = copy(out, n, CELL_END);
      }
      sheet.n = copy(out, n, ROW_END);
      if (progress && (r & 4095) === 4095) progress(r / all);
    }
    return sheet;
  }

  const SHEET_END = "</sheetData></worksheet>";

  function sheetHead(columnNames, rowCount, longest) {
    const last = columnLetters(columnNames.length - 1) + (rowCount + 1);
    return XML_HEAD +
        `<worksheet xmlns="${MAIN_NS}" xmlns:r="${REL_NS}">` +
        `<dimension ref="A1:${last}"/>` +
        '<sheetViews><sheetView tabSelected="1" workbookViewId="0">' +
        '<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>' +
        '<selection pane="bottomLeft" activeCell="A2" sqref="A2"/></sheetView></sheetViews>' +
        '<sheetFormatPr defaultRowHeight="15"/>' +
        `<cols>${columnWidths(longest)}</cols><sheetData>`;
  }

  // The shared strings: each distinct text once, in the order the sheet first uses them.
  function stringsPart(texts, cells) {
    const items = new Pieces();
    for (const text of texts) {
      items.room(ITEM_ROOM + MOST_BYTES_PER_UNIT * text.length);
      let n = copy(items.out, items.n, hasOuterSpace(text) ? ITEM_HEAD_SPACE : ITEM_HEAD);
      n = writeText(items.out, n, text);
      items.n = copy(items.out, n, ITEM_END);
    }
    const head = XML_HEAD +
        `<sst xmlns="${MAIN_NS}" count="${cells}" uniqueCount="${texts.length}">`;
    return items.join(head, "</sst>");
  }

  function checkArguments(columnNames, rows) {
    const isTexts = (list) => Array.isArray(list) && list.every((v) => typeof v === "string");
    const tooLong = (list) => list.some((v) => v.length > MAX_TEXT);
    if (!isTexts(columnNames) || columnNames.length === 0 || columnNames.length > 16384) {
      throw new TypeError("buildWorkbook: columnNames must be 1 to 16384 strings");
    }
    if (!Array.isArray(rows) || rows.length > MAX_ROWS) {
      throw new RangeError(`buildWorkbook: rows must be an array of at most ${MAX_ROWS} rows`);
    }
    rows.forEach((row, r) => {
      if (!isTexts(row) || row.length !== columnNames.length) {
        throw new TypeError(`buildWorkbook: row ${r} is not ${columnNames.length} strings`);
      }
    });
    if (tooLong(columnNames) || rows.some(tooLong)) {
      throw new RangeError(`buildWorkbook: a cell holds at most ${MAX_TEXT} characters`);
    }
  }

  // --- the zip ------------------------------------------------------------------------------

  // Sizes and offsets are 32-bit, without zip64. In the shared strings a UTF-16 unit of a text
  // takes at most MOST_BYTES_PER_UNIT bytes and an item ITEM_ROOM besides; a table row's 882
  // bytes are at most 882 units in 31 items, so 65535 rows come to less than 65536 x (882 x 7 +
  // 31 x 37) bytes = 0.45 GiB. The sheet takes at most CELL_ROOM a cell and ROW_ROOM a row:
  // 65536 x (31 x 51 + 23) bytes = 0.1 GiB. Larger inputs are refused, not written wrong.
  const ZIP_LIMIT = 0xffffffff;

  // Every entry has the same time, 1980-01-01 00:00 (the earliest a zip can say) as the zip's
  // local time, so the same rows give the same bytes.
  const ZIP_TIME = new Date(1980, 0, 1, 0, 0, 0);

  // The zip library: in the page, the script before this one; in node, what the caller set.
  const zipLibrary = () => {
    if (typeof zipJs !== "object") throw new ReferenceError("buildWorkbook: no zip library");
    return zipJs;  // eslint-disable-line no-undef
  };

  // The parts deflated by the library's own deflate (the browser's CompressionStream has no
  // level): the same bytes in every engine. In this worker, not in workers of the library's own:
  // on two busy cores Firefox at times never finished a workbook made in them.
  // A part is its bytes, or its entry deflated elsewhere ({data, crc, size}), which goes in as it
  // is: the same bytes as the part deflated here.
  const ZIP_OPTIONS = {level: DEFLATE_LEVEL, lastModDate: ZIP_TIME, dataDescriptor: false,
                       extendedTimestamp: false, useCompressionStream: false,
                       useWebWorkers: false};
  async function zip(parts) {
    const library = zipLibrary();
    for (const [, part] of parts) {
      const size = ArrayBuffer.isView(part) ? part.length : part.size;
      if (size > ZIP_LIMIT) throw new RangeError("buildWorkbook: a part exceeds 4 GiB");
    }
    const writer = new library.ZipWriter(new library.Uint8ArrayWriter(), ZIP_OPTIONS);
    const add = ([name, part]) => {
      if (ArrayBuffer.isView(part)) return writer.add(name, new library.Uint8ArrayReader(part));
      return writer.add(name, new library.Uint8ArrayReader(part.data), {
        passThrough: "compressed", compressionMethod: 8, level: DEFLATE_LEVEL,
        uncompressedSize: part.size, signature: part.crc});
    };
    await Promise.all(parts.map(add));
    return writer.close();
  }

  // A part deflated on its own: the entry of a zip of it alone, its data as the central directory
  // places it. Null where that zip is not as expected (a size too large for its field).
  async function deflated(readable) {
    const library = zipLibrary();
    const writer = new library.ZipWriter(new library.Uint8ArrayWriter(), ZIP_OPTIONS);
    await writer.add("part", readable);
    const file = await writer.close();
    const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
    const directory = view.getUint32(file.length - 22 + 16, true);
    const crc = view.getUint32(directory + 16, true);
    const compressed = view.getUint32(directory + 20, true);
    const size = view.getUint32(directory + 24, true);
    const local = view.getUint32(directory + 42, true);
    if (view.getUint16(directory + 10, true) !== 8 || compressed === 0xffffffff ||
        size === 0xffffffff || local !== 0) {
      return null;
    }
    const start = 30 + view.getUint16(26, true) + view.getUint16(28, true);
    return {data: file.slice(start, start + compressed), crc, size};
  }

  // The stream of one array.
  function streamOf(bytes) {
    return new ReadableStream({
      start(controller) {
        controller.enqueue(bytes);
        controller.close();
      },
    });
  }

  function stringsEntry(texts, cells) {
    return deflated(streamOf(stringsPart(texts, cells)));
  }

  // Readies the library ahead of the first workbook.
  function prepare() {
    const warm = (bytes) => zip([["a", bytes], ["b", bytes]]);
    return warm(new Uint8Array(1 << 16)).then(() => undefined, () => undefined);
  }

  async function buildWorkbook(columnNames, rows, progress, elsewhere) {
    checkArguments(columnNames, rows);
    const {state, headerNumbers} = headerNumbering(columnNames);
    const numbers = numberRows(state, rows, columnNames.length);
    return workbookOf(columnNames, {headerNumbers, numbers, rowCount: rows.length,
                                    texts: state.texts, cells: state.cells,
                                    longest: state.longest}, progress, elsewhere);
  }

  // The workbook of rows numbered in shares (see joinShares).
  function fromShares(columnNames, shares, progress, elsewhere) {
    checkArguments(columnNames, []);
    const numbered = joinShares(columnNames, shares);
    if (numbered.rowCount > MAX_ROWS || numbered.texts.some((text) => text.length > MAX_TEXT)) {
      throw new RangeError("buildWorkbook: too many rows or too long a text");
    }
    return workbookOf(columnNames, numbered, progress, elsewhere);
  }

  async function workbookOf(columnNames, numbered, progress, elsewhere) {
    const report = typeof progress === "function" ? progress : null;
    const utf8 = (text) => new TextEncoder().encode(text);
    const head = sheetHead(columnNames, numbered.rowCount, numbered.longest);
    // Where the sheet is deflated elsewhere, it goes there as it is written.
    const sink = elsewhere && elsewhere.sheet ? elsewhere.sheet() : null;
    if (sink) sink.write(utf8(head));
    const sentStrings = elsewhere && elsewhere.strings ?
        elsewhere.strings(numbered.texts, numbered.cells) : null;
    const sheet = sheetRows(columnNames, numbered, report && ((f) => report(0.8 * f)), sink);
    numbered.numbers = null;
    const sentSheet = sink ? (sink.write(sheet.out.subarray(0, sheet.n)),
                              sink.write(ascii(SHEET_END)), sink.end())
                           : null;
    const sheetLength = utf8(head).length + sheet.size + sheet.n + SHEET_END.length;
    const sheetEntry = sentSheet ? await sentSheet : null;
    const strings = sentStrings ? await sentStrings : null;
    const parts = [
      ["[Content_Types].xml", utf8(CONTENT_TYPES)],
      ["_rels/.rels", utf8(PACKAGE_RELS)],
      ["xl/workbook.xml", utf8(WORKBOOK)],
      ["xl/_rels/workbook.xml.rels", utf8(WORKBOOK_RELS)],
      ["xl/styles.xml", utf8(STYLES)],
      // An entry from elsewhere only if of the part's size: else the part is deflated here.
      ["xl/worksheets/sheet1.xml", sheetEntry && sheetEntry.size === sheetLength ?
          sheetEntry : sheet.join(head, SHEET_END)],
      ["xl/sharedStrings.xml", strings || stringsPart(numbered.texts, numbered.cells)],
    ];
    const file = await zip(parts);
    if (report) report(1);
    return file;
  }

  // A share of rows numbered on its own, for fromShares.
  function numberShare(rows, columnCount) {
    const state = numbering(columnCount);
    const numbers = numberRows(state, rows, columnCount);
    return {texts: state.texts, numbers, cells: state.cells, longest: state.longest};
  }

  buildWorkbook.prepare = prepare;
  buildWorkbook.deflated = deflated;
  buildWorkbook.stringsEntry = stringsEntry;
  buildWorkbook.numberShare = numberShare;
  buildWorkbook.fromShares = fromShares;
  return buildWorkbook;
})();

if (typeof module === "object" && module && typeof module.exports === "object") {
  module.exports = {buildWorkbook};
}
