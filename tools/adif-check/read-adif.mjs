// Reads an ADIF (ADI) log with adif-parser-ts and prints {"header": {...}, "records": [...]} as
// JSON on stdout, field names in lower case. Exits non-zero when the file is not strict UTF-8,
// starts with a byte-order mark, or cannot be parsed.
//
// ADI field lengths count bytes. The parser counts string positions, so the file is handed to
// it as Latin-1 (one character per byte) and every value is turned back from its bytes into
// UTF-8 text afterwards.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { AdifParser } = require('adif-parser-ts');

const file = process.argv[2];
if (!file) {
  console.error('usage: node read-adif.mjs FILE');
  process.exit(2);
}

const bytes = readFileSync(file);
if (bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) {
  console.error('the file starts with a UTF-8 byte-order mark');
  process.exit(1);
}
try {
  new TextDecoder('utf-8', { fatal: true }).decode(bytes);
} catch {
  console.error('the file is not valid UTF-8');
  process.exit(1);
}

const fromBytes = (latin1) => Buffer.from(latin1, 'latin1').toString('utf8');
const decodeAll = (fields) =>
  Object.fromEntries(Object.entries(fields).map(([name, value]) => [name, fromBytes(value)]));

const parsed = AdifParser.parseAdi(bytes.toString('latin1'));
const result = {
  header: parsed.header ? decodeAll(parsed.header) : null,
  records: (parsed.records ?? []).map(decodeAll),
};
process.stdout.write(JSON.stringify(result, null, 1) + '\n');
