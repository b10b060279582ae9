// The Hex tab's view as the inspector sees it. `createHexView` is the one
// place that builds it: a byte source over the host's reads and the hex view.

import { StreamingByteSource } from '../../hex/byte-source';
import { HexView } from '../../hex/hex-view';
import type { Region } from '../../model/report';
import type { PeSectionRow } from './inspector-view';

/** What the inspector calls on its hex view, in this order. */
export interface HexViewLike {
  /** Builds the elements on the first call; answers the root. */
  getRoot(): HTMLElement;
  /** Called on the next animation frame after each time the root is put into the page. */
  onAttached(): void;
  /** Called whenever the inspector is shown again with the Hex tab current. */
  onShown(): void;
  /** Selects `length` bytes from `start` and scrolls them into view. */
  selectRange(start: number, length: number): void;
  dispose(): void;
}

/** Everything the inspector hands to its hex view. */
export interface HexSetup {
  /** The file's length in bytes, as the report states it. */
  size: number;
  fileName: string;
  regions: Region[];
  sections: PeSectionRow[];
  /** Reads one range of the file (the host's readRange). */
  read: (offset: number, length: number) => Promise<Uint8Array>;
  /** Offset of the first occurrence at or after `start`, or null. */
  findBytes: (pattern: Uint8Array, start: number) => Promise<number | null>;
}

export function createHexView(setup: HexSetup): HexViewLike {
  const source = new StreamingByteSource(setup.size, setup.read);
  return new HexView(
    source,
    { fileSize: setup.size, regions: setup.regions },
    { fileName: setup.fileName, sections: setup.sections },
    setup.findBytes,
  );
}
