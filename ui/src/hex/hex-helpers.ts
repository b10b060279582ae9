// Byte classes, PE addresses and structure-map lookups of the hex view. Pure
// but for maxElementHeight, which measures the page when called.

import type { Region } from '../model/report';

export interface PeSectionRow {
  name: string;
  virtualAddress: number;
  pointerToRawData: number;
  sizeOfRawData: number;
}

export interface StructureMap {
  regions: Region[];
}

/** The colouring class of a byte value. */
export function byteValueClass(byte: number): string {
  if (byte === 0x00) return 'hb-zero';
  if (byte === 0x09 || byte === 0x0a || byte === 0x0d) return 'hb-ws';
  if (byte >= 0x20 && byte <= 0x7e) return 'hb-ascii';
  if (byte === 0xff) return 'hb-ff';
  if (byte >= 0x80) return 'hb-high';
  return 'hb-ctrl';
}

export function asciiGlyph(byte: number): string {
  return byte >= 0x20 && byte <= 0x7e ? String.fromCharCode(byte) : '.';
}

/** The relative virtual address of a file offset, by the first section whose raw data holds it. */
export function fileOffsetToRva(
  offset: number,
  sections: readonly PeSectionRow[],
): number | undefined {
  for (const s of sections) {
    if (
      s.sizeOfRawData > 0 &&
      s.pointerToRawData <= offset &&
      offset < s.pointerToRawData + s.sizeOfRawData
    ) {
      return offset - s.pointerToRawData + s.virtualAddress;
    }
  }
  return undefined;
}

const overlapMemo = new WeakMap<readonly Region[], boolean>();

function overlaps(list: readonly Region[]): boolean {
  let known = overlapMemo.get(list);
  if (known === undefined) {
    known = false;
    for (let i = 1; i < list.length; i += 1) {
      const before = list[i - 1]!;
      if (list[i]!.start < before.start + before.length) {
        known = true;
        break;
      }
    }
    overlapMemo.set(list, known);
  }
  return known;
}

const holds = (r: Region, offset: number) => r.start <= offset && offset < r.start + r.length;

/** The one region of a sibling list that holds the offset. */
export function regionAt(list: readonly Region[], offset: number): Region | undefined {
  if (list.length === 0) return undefined;
  if (overlaps(list)) {
    let best: Region | undefined;
    for (const r of list) if (holds(r, offset) && (!best || r.length > best.length)) best = r;
    return best;
  }
  let low = 0;
  let high = list.length - 1;
  while (low <= high) {
    const middle = Math.floor((low + high) / 2);
    const r = list[middle]!;
    if (offset < r.start) high = middle - 1;
    else if (offset >= r.start + r.length) low = middle + 1;
    else return r;
  }
  return undefined;
}

/** The regions that hold the offset, outermost first. */
export function regionPathAt(map: StructureMap, offset: number): Region[] {
  const path: Region[] = [];
  let list: readonly Region[] = map.regions ?? [];
  while (list.length > 0) {
    const r = regionAt(list, offset);
    if (!r) break;
    path.push(r);
    list = r.children ?? [];
  }
  return path;
}

const ASSUMED_MAX_HEIGHT = 33_554_428;

/** The largest height the web view lays an element out with. */
export function maxElementHeight(): number {
  const body = typeof document === 'undefined' ? null : document.body;
  if (!body) return ASSUMED_MAX_HEIGHT;
  const probe = document.createElement('div');
  probe.style.cssText =
    'position:absolute;left:-10000px;top:0;width:1px;height:1000000000px;visibility:hidden';
  body.appendChild(probe);
  const height = probe.getBoundingClientRect().height;
  probe.remove();
  return height > 0 ? height : ASSUMED_MAX_HEIGHT;
}
