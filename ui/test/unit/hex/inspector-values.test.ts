import { describe, expect, it } from 'vitest';
import {
  dosDateText,
  fileTimeText,
  floatText,
  inspectorRows,
  timeTText,
} from '../../../src/hex/inspector-values';

const keys = (rows: [string, string][]) => rows.map(([k]) => k);
const value = (rows: [string, string][], key: string) => rows.find(([k]) => k === key)?.[1];

describe('inspectorRows', () => {
  it.each([
    [0, ['ASCII', 'UTF-8', 'UTF-16LE']],
    [3, ['int8', 'uint8', 'binary', 'char', 'int16', 'uint16', 'ASCII', 'UTF-8', 'UTF-16LE']],
    [
      4,
      [
        'int8',
        'uint8',
        'binary',
        'char',
        'int16',
        'uint16',
        'int32',
        'uint32',
        'float32',
        'time_t',
        'DOS date',
        'ASCII',
        'UTF-8',
        'UTF-16LE',
      ],
    ],
    [
      8,
      [
        'int8',
        'uint8',
        'binary',
        'char',
        'int16',
        'uint16',
        'int32',
        'uint32',
        'float32',
        'time_t',
        'DOS date',
        'int64',
        'uint64',
        'float64',
        'FILETIME',
        'ASCII',
        'UTF-8',
        'UTF-16LE',
      ],
    ],
  ])('%i bytes', (n, expected) => {
    expect(keys(inspectorRows(new Uint8Array(n), true))).toEqual(expected);
  });

  it('reads the example bytes in both orders', () => {
    const bytes = new Uint8Array([0, 0, 0x80, 0x3f]);
    expect(inspectorRows(bytes, true)).toEqual([
      ['int8', '0'],
      ['uint8', '0'],
      ['binary', '00000000'],
      ['char', '"."'],
      ['int16', '0'],
      ['uint16', '0'],
      ['int32', '1065353216'],
      ['uint32', '1065353216'],
      ['float32', '1'],
      ['time_t', '2003-10-05T11:26:56Z'],
      ['DOS date', '2011-12-00 00:00:00'],
      ['ASCII', '...?'],
      ['UTF-8', '..\ufffd?'],
      ['UTF-16LE', '.\u3f80'],
    ]);
    const be = inspectorRows(bytes, false);
    expect(value(be, 'float32')).toBe('4.60060299e-41');
    expect(value(be, 'uint32')).toBe('32831');
    expect(value(be, 'DOS date')).toBe('n/a');
  });

  it('keeps every digit of 64-bit values', () => {
    const ff = inspectorRows(new Uint8Array(8).fill(0xff), true);
    expect(value(ff, 'int64')).toBe('-1');
    expect(value(ff, 'uint64')).toBe('18446744073709551615');
    expect(value(ff, 'float64')).toBe('NaN');
    expect(value(ff, 'FILETIME')).toBe('+060056-05-28T05:36:10.955Z');
    expect(value(ff, 'int8')).toBe('-1');
    expect(value(ff, 'binary')).toBe('11111111');
    const big = new Uint8Array([0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20]);
    expect(value(inspectorRows(big, true), 'uint64')).toBe('2305843009213693952');
  });

  it('writes chars as JSON strings and cuts long texts', () => {
    expect(value(inspectorRows(new Uint8Array([0x22]), true), 'char')).toBe('"\\""');
    expect(value(inspectorRows(new Uint8Array([0x5c]), true), 'char')).toBe('"\\\\"');
    expect(value(inspectorRows(new Uint8Array([0x0a]), true), 'char')).toBe('"."');
    const long = inspectorRows(new Uint8Array(50).fill(0x41), true);
    expect(value(long, 'ASCII')).toBe('A'.repeat(40) + '…');
    expect(value(long, 'UTF-16LE')).toBe('䅁'.repeat(25));
  });
});

describe('value texts', () => {
  it.each([
    [1, '1'],
    [1e21, '1e+21'],
    [1e-7, '1e-7'],
    [0.1, '0.1'],
    [1 / 3, '0.333333333'],
    [-0, '0'],
    [NaN, 'NaN'],
    [Infinity, 'Infinity'],
    [-Infinity, '-Infinity'],
    [123456789012, '123456789000'],
  ])('float %s', (v, text) => {
    expect(floatText(v)).toBe(text);
  });

  it('writes times', () => {
    expect(timeTText(0)).toBe('0');
    expect(timeTText(0xffffffff)).toBe('2106-02-07T06:28:15Z');
    expect(dosDateText(0x0000ffff)).toBe('n/a');
    expect(dosDateText((((45 << 9) | (13 << 5) | 31) << 16) | ((23 << 11) | (59 << 5) | 29))).toBe(
      '2025-13-31 23:59:58',
    );
    expect(fileTimeText(0n)).toBe('0');
    expect(fileTimeText(116444736000000000n)).toBe('1970-01-01T00:00:00Z');
    expect(fileTimeText(116444736000012345n)).toBe('1970-01-01T00:00:00.001Z');
    expect(fileTimeText(1n)).toBe('1601-01-01T00:00:00Z');
  });
});
