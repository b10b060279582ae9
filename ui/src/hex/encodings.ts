// The six encodings of the hex view's text column and the lenient decoding of
// the data inspector. A byte or code unit without a displayable character is ".".

export type HexEncodingId = 'ascii' | 'latin1' | 'win1252' | 'ebcdic' | 'utf16le' | 'utf16be';

export const hexEncodings: readonly { id: HexEncodingId; label: string }[] = [
  { id: 'ascii', label: 'ASCII' },
  { id: 'latin1', label: 'Latin-1' },
  { id: 'win1252', label: 'Windows-1252' },
  { id: 'ebcdic', label: 'EBCDIC' },
  { id: 'utf16le', label: 'UTF-16 LE' },
  { id: 'utf16be', label: 'UTF-16 BE' },
];

// Code page 1252 at 0x80..0x9F; 0 where the code page leaves the position undefined.
const WIN1252_HIGH = [
  0x20ac, 0, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152,
  0, 0x017d, 0, 0, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161,
  0x203a, 0x0153, 0, 0x017e, 0x0178,
];

// EBCDIC code page 037, only the blank, the common symbols, letters and digits.
const EBCDIC = new Map<number, string>();
(() => {
  const symbols: [number, string][] = [
    [0x40, ' '],
    [0x4b, '.'],
    [0x4c, '<'],
    [0x4d, '('],
    [0x4e, '+'],
    [0x50, '&'],
    [0x5a, '!'],
    [0x5b, '$'],
    [0x5c, '*'],
    [0x5d, ')'],
    [0x5e, ';'],
    [0x60, '-'],
    [0x61, '/'],
    [0x6b, ','],
    [0x6c, '%'],
    [0x6d, '_'],
    [0x6e, '>'],
    [0x6f, '?'],
    [0x7a, ':'],
    [0x7b, '#'],
    [0x7c, '@'],
    [0x7d, "'"],
    [0x7e, '='],
    [0x7f, '"'],
  ];
  for (const [byte, ch] of symbols) EBCDIC.set(byte, ch);
  const run = (from: number, letters: string) =>
    [...letters].forEach((ch, i) => EBCDIC.set(from + i, ch));
  run(0x81, 'abcdefghi');
  run(0x91, 'jklmnopqr');
  run(0xa2, 'stuvwxyz');
  run(0xc1, 'ABCDEFGHI');
  run(0xd1, 'JKLMNOPQR');
  run(0xe2, 'STUVWXYZ');
  run(0xf0, '0123456789');
})();

const printableAscii = (byte: number) => byte >= 0x20 && byte <= 0x7e;

/** The glyph of one byte in a single-byte encoding. */
export function byteGlyph(byte: number, encoding: string): string {
  switch (encoding) {
    case 'latin1':
      return printableAscii(byte) || byte >= 0xa0 ? String.fromCharCode(byte) : '.';
    case 'win1252':
      if (byte >= 0x80 && byte <= 0x9f) {
        const code = WIN1252_HIGH[byte - 0x80]!;
        return code === 0 ? '.' : String.fromCharCode(code);
      }
      return printableAscii(byte) || byte >= 0xa0 ? String.fromCharCode(byte) : '.';
    case 'ebcdic':
      return EBCDIC.get(byte) ?? '.';
    default:
      return printableAscii(byte) ? String.fromCharCode(byte) : '.';
  }
}

export function isUtf16Encoding(encoding: string): boolean {
  return encoding === 'utf16le' || encoding === 'utf16be';
}

/** The glyph of one UTF-16 code unit; surrogate halves are never joined. */
export function codeUnitGlyph(unit: number): string {
  if (unit < 0x20 || (unit >= 0x7f && unit <= 0x9f) || (unit >= 0xd800 && unit <= 0xdfff))
    return '.';
  return String.fromCharCode(unit);
}

/** The glyph of the unit made of two bytes, the first at the lower offset. */
export function utf16Glyph(first: number, second: number, encoding: string): string {
  const unit = encoding === 'utf16be' ? first * 256 + second : second * 256 + first;
  return codeUnitGlyph(unit);
}

/** Control characters (C0, DEL and C1) as "."; everything else stays. */
export function maskControlChars(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\u0000-\u001f\u007f-\u009f]/g, '.');
}

/** The text of a byte run for the data inspector; never fails on bad input. */
export function decodeText(bytes: Uint8Array, mode: 'ascii' | 'utf8' | 'utf16le'): string {
  if (mode === 'ascii') {
    let out = '';
    for (const b of bytes) out += printableAscii(b) ? String.fromCharCode(b) : '.';
    return out;
  }
  try {
    const decoder = new TextDecoder(mode === 'utf8' ? 'utf-8' : 'utf-16le', { fatal: false });
    return maskControlChars(decoder.decode(bytes));
  } catch {
    return '';
  }
}
