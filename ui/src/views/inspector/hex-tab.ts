// The Hex tab's view as the inspector sees it. `createHexView` is the one
// place that builds it; until the byte grid exists it is a small view that
// shows the file's size and the selected range.

import type { Region } from '../../model/report';
import { formatSize } from '../../settings/settings';
import { createEl } from '../../widgets/dom';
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
  read(offset: number, length: number): Promise<Uint8Array>;
  /** Offset of the first occurrence at or after `start`, or null. */
  findBytes(pattern: Uint8Array, start: number): Promise<number | null>;
}

export function createHexView(setup: HexSetup): HexViewLike {
  return new HexSummary(setup);
}

const grouped = (n: number) => n.toLocaleString();

/** Shows the file size and the selected range. */
class HexSummary implements HexViewLike {
  private root: HTMLElement | null = null;
  private selection: HTMLElement | null = null;

  constructor(private readonly setup: HexSetup) {}

  getRoot(): HTMLElement {
    if (this.root) return this.root;
    const root = createEl('div', 'hex-view hex-summary');
    root.appendChild(
      createEl('div', 'empty-state', `${formatSize(this.setup.size)} (${grouped(this.setup.size)} bytes)`),
    );
    this.selection = createEl('div', 'hex-summary-sel');
    root.appendChild(this.selection);
    this.root = root;
    return root;
  }

  onAttached(): void {}

  onShown(): void {}

  selectRange(start: number, length: number): void {
    this.getRoot();
    const size = this.setup.size;
    const first = Math.min(Math.max(0, start), Math.max(0, size - 1));
    const last = Math.max(first, Math.min(first + Math.max(1, length) - 1, Math.max(0, size - 1)));
    const n = last - first + 1;
    this.selection!.textContent = `Selected ${grouped(n)} ${n === 1 ? 'byte' : 'bytes'} at offset 0x${first.toString(16).toUpperCase()} (${grouped(first)}).`;
  }

  dispose(): void {}
}
