// The data inspector's rows: the bytes at the selection read as integers,
// floating-point numbers, time stamps and texts. Pure; 64-bit values exact.

import { decodeText } from './encodings';
import { asciiGlyph } from './hex-helpers';

const TEXT_LIMIT = 40;
/** Milliseconds from 1601-01-01 to 1970-01-01. */
const FILETIME_EPOCH_MS = 11_644_473_600_000n;

export function floatText(value: number): string {
  if (Number.isNaN(value)) return 'NaN';
  if (!Number.isFinite(value)) return value > 0 ? 'Infinity' : '-Infinity';
  return String(Number(value.toPrecision(9)));
}

function isoSeconds(ms: number): string {
  return new Date(ms).toISOString().replace(/\.000Z$/, 'Z');
}

export function timeTText(seconds: number): string {
  return seconds === 0 ? '0' : isoSeconds(seconds * 1000);
}

const two = (n: number) => String(n).padStart(2, '0');

export function dosDateText(value: number): string {
  const date = value >>> 16;
  const time = value & 0xffff;
  if (date === 0) return 'n/a';
  const year = 1980 + (date >>> 9);
  const month = (date >>> 5) & 0x0f;
  const day = date & 0x1f;
  const hour = time >>> 11;
  const minute = (time >>> 5) & 0x3f;
  const second = (time & 0x1f) * 2;
  return `${year}-${two(month)}-${two(day)} ${two(hour)}:${two(minute)}:${two(second)}`;
}

export function fileTimeText(value: bigint): string {
  if (value === 0n) return '0';
  return isoSeconds(Number(value / 10_000n - FILETIME_EPOCH_MS));
}

function cut(text: string): string {
  const chars = Array.from(text);
  return chars.length > TEXT_LIMIT ? chars.slice(0, TEXT_LIMIT).join('') + '…' : text;
}

/** The [key, value] rows for the bytes at the selection, in the given byte order. */
export function inspectorRows(bytes: Uint8Array, littleEndian: boolean): [string, string][] {
  const n = bytes.length;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const rows: [string, string][] = [];
  if (n >= 1) {
    const b = bytes[0]!;
    rows.push(
      ['int8', String(view.getInt8(0))],
      ['uint8', String(b)],
      ['binary', b.toString(2).padStart(8, '0')],
      ['char', JSON.stringify(asciiGlyph(b))],
    );
  }
  if (n >= 2)
    rows.push(
      ['int16', String(view.getInt16(0, littleEndian))],
      ['uint16', String(view.getUint16(0, littleEndian))],
    );
  if (n >= 4) {
    const u32 = view.getUint32(0, littleEndian);
    rows.push(
      ['int32', String(view.getInt32(0, littleEndian))],
      ['uint32', String(u32)],
      ['float32', floatText(view.getFloat32(0, littleEndian))],
      ['time_t', timeTText(u32)],
      ['DOS date', dosDateText(u32)],
    );
  }
  if (n >= 8) {
    const u64 = view.getBigUint64(0, littleEndian);
    rows.push(
      ['int64', view.getBigInt64(0, littleEndian).toString()],
      ['uint64', u64.toString()],
      ['float64', floatText(view.getFloat64(0, littleEndian))],
      ['FILETIME', fileTimeText(u64)],
    );
  }
  rows.push(
    ['ASCII', cut(decodeText(bytes, 'ascii'))],
    ['UTF-8', cut(decodeText(bytes, 'utf8'))],
    ['UTF-16LE', cut(decodeText(bytes, 'utf16le'))],
  );
  return rows;
}
