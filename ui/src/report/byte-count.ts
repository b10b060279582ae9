// Byte counts from a report. The back end sends a count beyond 2^53 - 1 as a
// string of its decimal digits, since a JavaScript number would round it.

import { formatSize } from '../settings/settings';

/** A byte count as the report carries it. */
export type ByteCount = number | string;

/** Whether a report member holds a byte count. */
export function isByteCount(value: unknown): value is ByteCount {
  return typeof value === 'number' || (typeof value === 'string' && /^[1-9][0-9]*$/.test(value));
}

/**
 * The count as the size setting shows it; one sent as text is shown exactly,
 * in bytes, so that it reads the same as the back end's own sentences about it.
 */
export function formatByteCount(size: ByteCount): string {
  if (typeof size === 'number') return formatSize(size);
  return `${BigInt(size).toLocaleString('en-US')} B`;
}
