// The rows as a workbook for spreadsheets: one sheet, every value a text cell, so that 007 stays
// 007 and =1+1 stays a text. A plain script: in the page it runs inside the worker's one classic
// script, after the program's module, so it adds one global name and nothing else.
//
//   buildWorkbook(columnNames, rows) -> Promise<Uint8Array>, the .xlsx file's bytes
//
// columnNames: the header's strings; rows: arrays of strings, each as long as columnNames. An
// empty string leaves its cell empty. Rejects (TypeError, RangeError) anything else. In one
// browser the same arguments always give the same bytes; deflate's output differs between them.
const buildWorkbook = (() => {
  "use strict";

  // A sheet holds at most 1048576 rows, the header among them, and a cell 32767 characters.
  const MAX_ROWS = 1048575;
  const MAX_TEXT = 32767;
  // Widths are in characters of the default font; a long description scrolls instead.
  const MIN_WIDTH = 4;
  const MAX_WIDTH = 60;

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
  // "_x005F_" is the escape of the underscore itself. Every "_x" of a text is written with it, so
  // that the sheet holds no "_x" but the escapes written here: else a literal "_x0041_" reads back
  // as "A", and so does "_x0041" before a control ("_x0041_x0001_"). Readers differ in what else
  // they take for one: the format says four hex digits, LibreOffice reads one to four ("_x4_").
  const UNDERSCORE_ESCAPE = ascii(hexEscape(0x5f));
  // The most bytes one UTF-16 unit of a text can take: a control's escape, "_x001F_".
  const MOST_BYTES_PER_UNIT = 7;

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
        } else if (unit === 0x5f && (text.charCodeAt(i + 1) | 0x20) === 0x78) {  // "_x", "_X"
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

  function columnWidths(columnNames, rows) {
    const longest = columnNames.map((name) => name.length + 2);  // bold is wider
    for (const row of rows) {
      for (let c = 0; c < row.length; c++) {
        if (row[c].length > longest[c]) longest[c] = row[c].length;
      }
    }
    return longest.map((n, c) => {
      const width = Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, n + 1));
      return `<col min="${c + 1}" max="${c + 1}" width="${width}" customWidth="1"/>`;
    }).join("");
  }

  // Every text is a shared string: Numbers shows no inline string. Each cell has an item of its
  // own, in order, so there is nothing to look up; deflate finds the repeats.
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

  // Writes row number's cells, the first of them holding item firstItem, empty texts getting no
  // cell; tail ends a cell's start. Returns the end in out and the next item.
  function writeRow(out, n, texts, number, firstItem, cellHeads, tail) {
    const digits = ascii(String(number));
    rowTail.set(digits);
    rowTail.set(tail, digits.length);
    const tailLength = digits.length + tail.length;
    let item = firstItem;
    n = copy(out, n, ROW_HEAD);
    n = copy(out, n, digits);
    out[n++] = 0x22;  // "
    out[n++] = 0x3e;  // >
    for (let c = 0; c < texts.length; c++) {
      if (texts[c] === "") continue;
      n = copy(out, n, cellHeads[c]);
      for (let k = 0; k < tailLength; k++) out[n++] = rowTail[k];
      n = writeNumber(out, n, item++);
      n = copy(out, n, CELL_END);
    }
    return [copy(out, n, ROW_END), item];
  }

  function writeNumber(out, n, number) {
    if (number >= 10) n = writeNumber(out, n, Math.floor(number / 10));
    out[n++] = 0x30 + (number % 10);
    return n;
  }

  function rowRoom(texts) {
    return ROW_ROOM + texts.length * CELL_ROOM;
  }

  function itemsRoom(texts) {
    let units = 0;
    for (let c = 0; c < texts.length; c++) units += texts[c].length;
    return texts.length * ITEM_ROOM + MOST_BYTES_PER_UNIT * units;
  }

  // A part's UTF-8 in pieces of about PIECE_BYTES: head, then each row's bytes as write(out, n,
  // row, r) leaves them (room(row) at most), then the end.
  function* pieces(head, rows, room, write, end) {
    const headBytes = new TextEncoder().encode(head);
    let out = new Uint8Array(PIECE_BYTES);
    let n = 0;
    for (let r = -1; r < rows.length; r++) {
      const need = r < 0 ? headBytes.length : room(rows[r]);
      if (n + need > out.length) {
        yield out.subarray(0, n);
        out = new Uint8Array(Math.max(PIECE_BYTES, need));
        n = 0;
      }
      if (r < 0) {
        out.set(headBytes);
        n = headBytes.length;
      } else {
        n = write(out, n, rows[r], r);
      }
    }
    yield out.subarray(0, n);
    yield ascii(end);
  }

  // The sheet: the header as row 1, the rows from row 2, every cell a shared string's number.
  function sheetPieces(columnNames, rows) {
    const letters = columnNames.map((_, c) => columnLetters(c));
    const cellHeads = letters.map((name) => ascii(`<c r="${name}`));
    const last = letters[letters.length - 1] + (rows.length + 1);
    const head = XML_HEAD +
        `<worksheet xmlns="${MAIN_NS}" xmlns:r="${REL_NS}">` +
        `<dimension ref="A1:${last}"/>` +
        '<sheetViews><sheetView tabSelected="1" workbookViewId="0">' +
        '<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>' +
        '<selection pane="bottomLeft" activeCell="A2" sqref="A2"/></sheetView></sheetViews>' +
        '<sheetFormatPr defaultRowHeight="15"/>' +
        `<cols>${columnWidths(columnNames, rows)}</cols><sheetData>`;
    let item = 0;
    const write = (out, n, row, r) => {
      const header = r === 0;
      const tail = header ? HEADER_CELL_TAIL : CELL_TAIL;
      [n, item] = writeRow(out, n, row, r + 1, item, cellHeads, tail);
      return n;
    };
    return pieces(head, [columnNames, ...rows], rowRoom, write, "</sheetData></worksheet>");
  }

  // The shared strings: every text that is not empty, header first, in the sheet's order.
  function stringPieces(columnNames, rows, count) {
    const head = XML_HEAD + `<sst xmlns="${MAIN_NS}" count="${count}" uniqueCount="${count}">`;
    const write = (out, n, texts) => {
      for (let c = 0; c < texts.length; c++) {
        const text = texts[c];
        if (text === "") continue;
        n = copy(out, n, hasOuterSpace(text) ? ITEM_HEAD_SPACE : ITEM_HEAD);
        n = writeText(out, n, text);
        n = copy(out, n, ITEM_END);
      }
      return n;
    };
    return pieces(head, [columnNames, ...rows], itemsRoom, write, "</sst>");
  }

  function textCount(columnNames, rows) {
    let count = 0;
    for (const texts of [columnNames, ...rows]) {
      for (let c = 0; c < texts.length; c++) if (texts[c] !== "") count++;
    }
    return count;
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

  // CRC-32 as zip takes it (reflected, polynomial 0xEDB88320), eight bytes a step: table k gives
  // the CRC of a byte followed by k zero bytes.
  const CRC_TABLES = (() => {
    const tables = new Int32Array(8 * 256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      tables[n] = c;
    }
    for (let n = 0; n < 256; n++) {
      for (let k = 1; k < 8; k++) {
        const previous = tables[(k - 1) * 256 + n];
        tables[k * 256 + n] = tables[previous & 0xff] ^ (previous >>> 8);
      }
    }
    return tables;
  })();

  function crc32(crc, bytes) {
    const t = CRC_TABLES;
    let c = ~crc;
    let i = 0;
    const whole = bytes.length - (bytes.length % 8);
    for (; i < whole; i += 8) {
      const lo = c ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24));
      c = t[1792 + (lo & 0xff)] ^ t[1536 + ((lo >>> 8) & 0xff)] ^
          t[1280 + ((lo >>> 16) & 0xff)] ^ t[1024 + (lo >>> 24)] ^
          t[768 + bytes[i + 4]] ^ t[512 + bytes[i + 5]] ^ t[256 + bytes[i + 6]] ^ t[bytes[i + 7]];
    }
    for (; i < bytes.length; i++) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return ~c >>> 0;
  }

  // Sizes and offsets are 32-bit, without zip64. Two parts are large. In the shared strings a
  // UTF-16 unit of a text takes at most MOST_BYTES_PER_UNIT bytes and an item ITEM_ROOM besides;
  // a table row's 882 bytes are at most 882 units in 31 items, so 65535 rows come to less than
  // 65536 x (882 x 7 + 31 x 37) bytes = 0.45 GiB. The sheet takes at most CELL_ROOM a cell and
  // ROW_ROOM a row: 65536 x (31 x 51 + 23) bytes = 0.1 GiB. Deflate's output is at most a few
  // bytes in 64 KiB larger than its input. Larger inputs are refused, not written wrong.
  const ZIP_LIMIT = 0xffffffff;

  // One part deflated from its pieces: its CRC, its sizes, the deflated bytes as they came.
  async function deflatePart(pieces) {
    const compressor = new CompressionStream("deflate-raw");
    const writer = compressor.writable.getWriter();
    const chunks = [];
    let compressedSize = 0;
    const reading = (async () => {
      const reader = compressor.readable.getReader();
      for (;;) {
        const {done, value} = await reader.read();
        if (done) return;
        chunks.push(value);
        compressedSize += value.length;
      }
    })();
    let crc = 0;
    let size = 0;
    try {
      for (const bytes of pieces) {
        crc = crc32(crc, bytes);
        size += bytes.length;
        if (size > ZIP_LIMIT) throw new RangeError("buildWorkbook: a part exceeds 4 GiB");
        await writer.ready;
        writer.write(bytes).catch(() => {});  // a failure shows again at close
      }
      await writer.close();
    } catch (error) {
      writer.abort(error).catch(() => {});
      await reading.catch(() => {});
      throw error;
    }
    await reading;
    if (compressedSize > ZIP_LIMIT) throw new RangeError("buildWorkbook: a part exceeds 4 GiB");
    return {crc, size, compressedSize, chunks};
  }

  // Every entry has the same time, 1980-01-01 00:00 (the earliest a zip can say), so the same
  // rows give the same bytes.
  const DOS_TIME = 0;
  const DOS_DATE = (0 << 9) | (1 << 5) | 1;

  function header(signature, name, part, centralOffset) {
    const central = centralOffset !== undefined;
    const nameBytes = new TextEncoder().encode(name);
    const fixed = central ? 46 : 30;
    const bytes = new Uint8Array(fixed + nameBytes.length);
    const view = new DataView(bytes.buffer);
    let at = 0;
    const u16 = (v) => { view.setUint16(at, v, true); at += 2; };
    const u32 = (v) => { view.setUint32(at, v, true); at += 4; };
    u32(signature);
    if (central) u16(20);  // made by: version 2.0, MS-DOS attributes
    u16(20);  // needed to extract: version 2.0 (deflate)
    u16(0);  // flags: sizes and CRC are in this header; names are ASCII
    u16(8);  // deflate
    u16(DOS_TIME);
    u16(DOS_DATE);
    u32(part.crc);
    u32(part.compressedSize);
    u32(part.size);
    u16(nameBytes.length);
    u16(0);  // no extra field
    if (central) {
      u16(0);  // no comment
      u16(0);  // disk 0
      u16(0);  // internal attributes
      u32(0);  // external attributes
      u32(centralOffset);
    }
    bytes.set(nameBytes, at);
    return bytes;
  }

  function zip(entries) {
    const out = [];
    const central = [];
    let offset = 0;
    for (const {name, part} of entries) {
      const local = header(0x04034b50, name, part);
      central.push(header(0x02014b50, name, part, offset));
      out.push(local, ...part.chunks);
      offset += local.length + part.compressedSize;
    }
    const centralSize = central.reduce((n, bytes) => n + bytes.length, 0);
    if (offset + centralSize + 22 > ZIP_LIMIT) {
      throw new RangeError("buildWorkbook: the workbook exceeds 4 GiB");
    }
    const end = new Uint8Array(22);
    const view = new DataView(end.buffer);
    view.setUint32(0, 0x06054b50, true);
    view.setUint16(8, entries.length, true);  // entries on this disk
    view.setUint16(10, entries.length, true);  // entries in all
    view.setUint32(12, centralSize, true);
    view.setUint32(16, offset, true);
    out.push(...central, end);
    const file = new Uint8Array(offset + centralSize + end.length);
    let at = 0;
    for (const bytes of out) {
      file.set(bytes, at);
      at += bytes.length;
    }
    return file;
  }

  return async function buildWorkbook(columnNames, rows) {
    checkArguments(columnNames, rows);
    const utf8 = (text) => [new TextEncoder().encode(text)];
    const parts = [
      ["[Content_Types].xml", utf8(CONTENT_TYPES)],
      ["_rels/.rels", utf8(PACKAGE_RELS)],
      ["xl/workbook.xml", utf8(WORKBOOK)],
      ["xl/_rels/workbook.xml.rels", utf8(WORKBOOK_RELS)],
      ["xl/styles.xml", utf8(STYLES)],
      ["xl/worksheets/sheet1.xml", sheetPieces(columnNames, rows)],
      ["xl/sharedStrings.xml", stringPieces(columnNames, rows, textCount(columnNames, rows))],
    ];
    const entries = [];
    for (const [name, pieces] of parts) entries.push({name, part: await deflatePart(pieces)});
    return zip(entries);
  };
})();

if (typeof module === "object" && module && typeof module.exports === "object") {
  module.exports = {buildWorkbook};
}
