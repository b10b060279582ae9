import { describe, expect, it } from 'vitest';
import { statusText } from '../../../src/hex/hex-panes';

const sections = [
  { name: '.text', virtualAddress: 0x1000, pointerToRawData: 0x400, sizeOfRawData: 0x200 },
];

function state(
  selStart: number,
  selEnd: number,
  cursor: number,
  bytes: Map<number, number> = new Map(),
  size = 2_000_000,
) {
  return { selStart, selEnd, cursor, sections, size, byteAt: (o: number) => bytes.get(o) };
}

describe('statusText', () => {
  it.each([
    // A byte not read yet is no byte: "–"; an empty file reads 00.
    [state(0, 0, 0), 'Offset 0x00000000 (0)    ·    RVA n/a    ·    Byte –    ·    Sel 1 byte'],
    [
      state(0, 0, 0, new Map(), 0),
      'Offset 0x00000000 (0)    ·    RVA n/a    ·    Byte 0x00    ·    Sel 1 byte',
    ],
    [
      state(0x410, 0x411, 0x411, new Map([[0x411, 0xab]])),
      'Offset 0x00000411 (1,041)    ·    RVA 0x1011    ·    Byte 0xAB    ·    Sel 0x00000410–0x00000411 (2 bytes)',
    ],
    [
      state(0, 1_234_567, 1_234_567, new Map([[1_234_567, 0]])),
      'Offset 0x0012D687 (1,234,567)    ·    RVA n/a    ·    Byte 0x00    ·    Sel 0x00000000–0x0012D687 (1,234,568 bytes)',
    ],
    [
      state(5, 5, 5, new Map([[5, 7]])),
      'Offset 0x00000005 (5)    ·    RVA n/a    ·    Byte 0x07    ·    Sel 1 byte',
    ],
  ])('%#', (view, text) => {
    expect(statusText(view)).toBe(text);
  });
});
