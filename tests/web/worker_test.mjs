// The page's worker script (web/worker.js) in node, as a helper loads it (no program module): the
// table it keeps in pieces that go to the page and come back, against the same writes made to one
// plain array.
//
//   node --test tests/web/worker_test.mjs
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {test} from "node:test";
import {fileURLToPath} from "node:url";
import vm from "node:vm";

const SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const context = vm.createContext({
  self: {name: "helper", navigator: {userAgent: "node"}, postMessage() {}},
  MessageChannel, performance, TextDecoder, TextEncoder, Blob, atob,
});
vm.runInContext(fs.readFileSync(path.join(SOURCE, "web", "worker.js"), "utf8"), context);
const {tableInPieces, HEADER_SIZE, TABLE_PIECE} = vm.runInContext(
    "({tableInPieces, HEADER_SIZE, TABLE_PIECE})", context);

// Arrays made by the script are of its own realm: compared by their bytes.
function same(actual, expected, what) {
  assert.ok(Buffer.from(actual).equals(Buffer.from(expected)), what);
}

// Bytes that differ from write to write and from place to place.
let fill = 0;
function bytes(length) {
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i++) out[i] = (fill * 131 + i * 7) & 0xff;
  fill++;
  return out;
}

// The writes made to a table in pieces and to a plain array; what went to the page on the way.
function written(capacity, keep, writes) {
  const pieces = [];
  for (let at = HEADER_SIZE; at < capacity; at += TABLE_PIECE) {
    pieces.push(new Uint8Array(Math.min(TABLE_PIECE, capacity - at)));
  }
  const sent = [];
  const table = tableInPieces(pieces, keep, (index, piece) => sent.push({index, piece}));
  let plain = new Uint8Array(0);
  for (const [position, length] of writes) {
    const from = bytes(length);
    table.write(from, position);
    if (position + length > plain.length) {
      const grown = new Uint8Array(position + length);
      grown.set(plain);
      plain = grown;
    }
    plain.set(from, position);
  }
  return {table, plain, sent};
}

// As a program writes a table: its header, rows gathered in writes of about 1 MiB, the row count
// again, the end byte.
function programWrites(rows, extra) {
  const writes = [[0, HEADER_SIZE]];
  const gather = 1187 * 883;
  for (let done = 0; done < rows * 883; done += gather) {
    writes.push([HEADER_SIZE + done, Math.min(gather, rows * 883 - done)]);
  }
  writes.push([4, 4], [HEADER_SIZE + rows * 883, 1], ...extra);
  return writes;
}

test("a table in pieces: each piece written past goes to the page, and the whole comes back",
     async () => {
  const rows = 12000;  // a little over two pieces and a half
  const capacity = HEADER_SIZE + 1 + 883 * rows;
  const keep = HEADER_SIZE + 100 * 883;
  const {table, plain, sent} = written(capacity, keep, programWrites(rows, []));
  assert.equal(table.usedBytes, plain.length);
  assert.deepEqual(sent.map((s) => s.index), [0, 1], "the two pieces written past, in order");
  // The first rows at once, though their piece is with the page.
  same(table.start(keep), plain.subarray(0, keep), "the first rows");
  const into = new Uint8Array(100);
  assert.equal(table.read(into, HEADER_SIZE + 10), false, "bytes in a piece that is away");

  const still = HEADER_SIZE + 2 * TABLE_PIECE + 10;
  assert.equal(table.read(into, still), true);
  same(into, plain.subarray(still, still + 100), "bytes in a piece still here");
  // The page's blob: the header, the pieces as they came, the piece the table ends in.
  const rest = table.rest();
  assert.equal(rest.tailIndex, 2);
  same(Buffer.concat([rest.head, ...sent.map((s) => s.piece), rest.tail]), plain,
       "the page's table");
  // The whole waits for every piece, the last one included.
  let whole = null;
  table.whole().then((t) => {
    whole = t;
  });
  for (const {index, piece} of sent) table.back(index, piece.buffer);
  await new Promise((resolve) => setTimeout(resolve, 10));
  assert.equal(whole, null, "the whole before the last piece is back");
  table.back(rest.tailIndex, rest.tail.buffer);
  same(await table.whole(), plain, "the whole table");
});

// A catalogue of many deleted entries makes a table far shorter than its largest size: it may
// end in its first piece, whose first rows then go with the rest.
test("a table in pieces shorter than its largest: the page's blob and the first rows", async () => {
  const keep = HEADER_SIZE + 100 * 883;
  for (const [largest, rows] of [[12000, 7000], [6000, 3000], [6000, 50]]) {
    const what = `${rows} rows of at most ${largest}`;
    const capacity = HEADER_SIZE + 1 + 883 * largest;
    const {table, plain, sent} = written(capacity, keep, programWrites(rows, []));
    const rest = table.rest();
    same(table.start(keep), plain.subarray(0, keep), `${what}: the first rows`);
    same(Buffer.concat([rest.head, ...sent.map((s) => s.piece), rest.tail]), plain,
         `${what}: the page's table`);
    for (const {index, piece} of sent) table.back(index, piece.buffer);
    table.back(rest.tailIndex, rest.tail.buffer);
    same(await table.whole(), plain, `${what}: the whole table`);
  }
});

test("a table in pieces written into a piece that is away, or past the last: kept and laid over",
     async () => {
  const rows = 10000;
  const capacity = HEADER_SIZE + 1 + 883 * rows;
  const keep = HEADER_SIZE + 100 * 883;
  for (const [what, extra] of [
    ["a row of the first piece written again", [[HEADER_SIZE + 883 * 3, 883]]],
    ["across the end of the first piece", [[HEADER_SIZE + TABLE_PIECE - 10, 20]]],
    ["past the largest table", [[capacity - 5, 883 * 2]]],
  ]) {
    const {table, plain, sent} = written(capacity, keep, programWrites(rows, extra));
    assert.equal(table.rest(), null, `${what}: the page's pieces are stale`);
    same(table.start(keep), plain.subarray(0, keep), `${what}: the first rows`);
    for (const {index, piece} of sent) table.back(index, piece.buffer);
    same(await table.whole(), plain, what);
  }
});
