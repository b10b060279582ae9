import { describe, expect, it } from 'vitest';
import { formatCopy } from '../../../src/hex/copy-formats';
import {
  byteGlyph,
  decodeText,
  hexEncodings,
  isUtf16Encoding,
  utf16Glyph,
} from '../../../src/hex/encodings';
import {
  asciiGlyph,
  byteValueClass,
  fileOffsetToRva,
  regionAt,
  regionPathAt,
} from '../../../src/hex/hex-helpers';
import { parseFindPattern, parseGotoOffset } from '../../../src/hex/hex-input';
import type { Region } from '../../../src/model/report';

const region = (start: number, length: number, label: string, children: Region[] = []): Region => ({
  start,
  length,
  kind: 'k',
  category: 'section',
  label,
  children,
});

describe('byte classes and glyphs', () => {
  it.each([
    [0x00, 'hb-zero'],
    [0x09, 'hb-ws'],
    [0x0a, 'hb-ws'],
    [0x0d, 'hb-ws'],
    [0x20, 'hb-ascii'],
    [0x7e, 'hb-ascii'],
    [0x01, 'hb-ctrl'],
    [0x7f, 'hb-ctrl'],
    [0x1f, 'hb-ctrl'],
    [0x80, 'hb-high'],
    [0xfe, 'hb-high'],
    [0xff, 'hb-ff'],
  ])('byte 0x%s', (byte, cls) => {
    expect(byteValueClass(byte)).toBe(cls);
  });

  it.each([
    ['win1252', 0x80, '€'],
    ['win1252', 0x81, '.'],
    ['win1252', 0x8d, '.'],
    ['win1252', 0x8f, '.'],
    ['win1252', 0x90, '.'],
    ['win1252', 0x9d, '.'],
    ['win1252', 0x9f, 'Ÿ'],
    ['win1252', 0xe9, 'é'],
    ['win1252', 0x7f, '.'],
    ['latin1', 0x80, '.'],
    ['latin1', 0xe9, 'é'],
    ['latin1', 0x41, 'A'],
    ['latin1', 0x9f, '.'],
    ['ebcdic', 0xc1, 'A'],
    ['ebcdic', 0x4a, '.'],
    ['ebcdic', 0x40, ' '],
    ['ebcdic', 0x81, 'a'],
    ['ebcdic', 0xa9, 'z'],
    ['ebcdic', 0xf9, '9'],
    ['ebcdic', 0x7f, '"'],
    ['ebcdic', 0x41, '.'],
    ['ascii', 0x41, 'A'],
    ['ascii', 0xe9, '.'],
    ['nonsense', 0x20, ' '],
  ])('%s 0x%s', (encoding, byte, glyph) => {
    expect(byteGlyph(byte, encoding)).toBe(glyph);
  });

  it('knows 86 EBCDIC positions and the encodings in order', () => {
    let known = 0;
    for (let b = 0; b < 256; b += 1) if (byteGlyph(b, 'ebcdic') !== '.' || b === 0x4b) known += 1;
    expect(known).toBe(86);
    expect(hexEncodings.map((e) => e.label)).toEqual([
      'ASCII',
      'Latin-1',
      'Windows-1252',
      'EBCDIC',
      'UTF-16 LE',
      'UTF-16 BE',
    ]);
    expect(isUtf16Encoding('utf16be')).toBe(true);
    expect(isUtf16Encoding('latin1')).toBe(false);
  });

  it('reads UTF-16 units in both orders and never joins surrogates', () => {
    expect(utf16Glyph(0x41, 0x00, 'utf16le')).toBe('A');
    expect(utf16Glyph(0x00, 0x41, 'utf16be')).toBe('A');
    expect(utf16Glyph(0x3d, 0xd8, 'utf16le')).toBe('.');
    expect(utf16Glyph(0x00, 0xde, 'utf16le')).toBe('.');
    expect(utf16Glyph(0x0a, 0x00, 'utf16le')).toBe('.');
    expect(utf16Glyph(0xac, 0x20, 'utf16le')).toBe('€');
    expect(asciiGlyph(0x7f)).toBe('.');
  });

  it('decodes leniently and masks control characters', () => {
    expect(decodeText(new Uint8Array([0xe2, 0x82, 0xac]), 'utf8')).toBe('€');
    expect(decodeText(new Uint8Array([0xff]), 'utf8')).toBe('\ufffd');
    expect(decodeText(new Uint8Array([0x09]), 'utf8')).toBe('.');
    expect(decodeText(new Uint8Array([0xc2, 0x85]), 'utf8')).toBe('.');
    expect(decodeText(new Uint8Array([0x41, 0x00, 0x42]), 'utf16le')).toBe('A\ufffd');
    expect(decodeText(new Uint8Array([0x41, 0x80, 0x0a]), 'ascii')).toBe('A..');
  });
});

describe('structure map and addresses', () => {
  const sections = [
    { name: '.text', virtualAddress: 0x1000, pointerToRawData: 0x400, sizeOfRawData: 0x200 },
    { name: '.bss', virtualAddress: 0x3000, pointerToRawData: 0x600, sizeOfRawData: 0 },
    { name: '.data', virtualAddress: 0x2000, pointerToRawData: 0x600, sizeOfRawData: 0x100 },
  ];
  it.each([
    [0, undefined],
    [0x400, 0x1000],
    [0x5ff, 0x11ff],
    [0x600, 0x2000],
    [0x700, undefined],
  ])('offset 0x%s', (offset, rva) => {
    expect(fileOffsetToRva(offset, sections)).toBe(rva);
  });

  it('walks nested regions and finds none in gaps', () => {
    const inner = [region(0x410, 0x10, 'a'), region(0x420, 0x10, 'b'), region(0x440, 0, 'empty')];
    const map = {
      regions: [
        region(0, 0x40, 'DOS'),
        region(0x400, 0x200, '.text', inner),
        region(0x800, 0x100, 'overlay'),
      ],
    };
    const labels = (offset: number) => regionPathAt(map, offset).map((r) => r.label);
    expect(labels(0x3f)).toEqual(['DOS']);
    expect(labels(0x40)).toEqual([]);
    expect(labels(0x425)).toEqual(['.text', 'b']);
    expect(labels(0x400)).toEqual(['.text']);
    expect(labels(0x440)).toEqual(['.text']);
    expect(labels(0x8ff)).toEqual(['overlay']);
    expect(labels(0x900)).toEqual([]);
    expect(regionPathAt({ regions: [] }, 0)).toEqual([]);
  });

  it('takes the longest holder of an overlapping list, the first of equals', () => {
    const list = [
      region(0, 100, 'whole'),
      region(10, 300, 'long'),
      region(10, 300, 'same'),
      region(5, 5, 'small'),
    ];
    expect(regionAt(list, 50)!.label).toBe('long');
    expect(regionAt(list, 7)!.label).toBe('whole');
    expect(regionAt(list, 400)).toBeUndefined();
    const unsorted = [region(100, 10, 'late'), region(0, 10, 'early')];
    expect(regionAt(unsorted, 5)!.label).toBe('early');
  });
});

describe('go-to and find texts', () => {
  it.each([
    ['0x1F', 31],
    ['1f', 31],
    ['31', 31],
    ['  0X1f ', 31],
    ['-5', 0],
    ['99999999999', 99],
    ['0x', null],
    ['xyz', null],
    ['', null],
    ['12abc', 99],
    ['1a', 26],
    ['+0x10', 0],
    ['0x-4', 0],
    ['  ', null],
  ])('go to %j', (text, offset) => {
    expect(parseGotoOffset(text, 100)).toBe(offset);
  });

  it('clamps a go-to in an empty file to 0', () => {
    expect(parseGotoOffset('10', 0)).toBe(0);
  });

  it.each([
    ['4D 5A', [0x4d, 0x5a]],
    ['4d5a', [0x4d, 0x5a]],
    ['0x4D,0x5A', [0x4d, 0x5a]],
    ['/MZ', [0x4d, 0x5a]],
    ['/\u20ac', [0xac]],
    ['4D5', null],
    ['/', null],
    ['', null],
    ['4G', null],
    ['0x4', null],
    ['0X4d, 5a', [0x4d, 0x5a]],
  ])('find %j', (text, bytes) => {
    const pattern = parseFindPattern(text);
    expect(pattern === null ? null : [...pattern]).toEqual(bytes);
  });
});

describe('copy forms', () => {
  const bytes = new Uint8Array([0x4d, 0x5a, 0x00, 0xff]);
  it.each([
    ['hex', '4D 5A 00 FF'],
    ['text', 'MZ..'],
    ['carray', 'unsigned char data[] = {\n  0x4D, 0x5A, 0x00, 0xFF\n};'],
    ['base64', 'TVoA/w=='],
  ] as const)('%s', (form, text) => {
    expect(formatCopy(bytes, form)).toBe(text);
  });

  it('writes empty and large selections', () => {
    expect(formatCopy(new Uint8Array(0), 'hex')).toBe('');
    const big = new Uint8Array(100_000).fill(0x41);
    expect(formatCopy(big, 'base64')).toBe(Buffer.from(big).toString('base64'));
  });
});
