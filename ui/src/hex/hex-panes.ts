// The panes beside and under the hex grid: the structure tree, the region box,
// the data inspector and the status line. They read the view's state.

import type { Region } from '../model/report';
import { createEl } from '../widgets/dom';
import type { StreamingByteSource } from './byte-source';
import { fileOffsetToRva, regionPathAt, type PeSectionRow, type StructureMap } from './hex-helpers';
import { inspectorRows } from './inspector-values';

const INSPECT_BYTES = 256;
const STATUS_SEP = '    ·    ';
const SHOW_CHILDREN_UP_TO = 10;

/** What the panes need of the view. */
export interface PaneHost {
  readonly size: number;
  readonly source: StreamingByteSource;
  readonly map: StructureMap;
  readonly sections: readonly PeSectionRow[];
  selStart: number;
  selEnd: number;
  cursor: number;
  littleEndian: boolean;
  /** The window read under way: the inspector waits for it rather than reading the same bytes. */
  readonly pendingWindow: { start: number; end: number } | null;
  /** Set once the file can't be read: the inspector shows no values then. */
  readonly failure: string | null;
  navIndex: Map<Region, { row: HTMLElement; list: HTMLElement | null }>;
  activeNavRow: HTMLElement | null;
  readonly navEl: HTMLElement;
  readonly regionInfoEl: HTMLElement;
  readonly inspectorBody: HTMLElement;
  readonly statusEl: HTMLElement;
  byteAt(offset: number): number | undefined;
  selectRange(start: number, length: number): void;
}

export const hex8 = (n: number) => n.toString(16).toUpperCase().padStart(8, '0');
const grouped = (n: number) => n.toLocaleString();

function setCaret(caret: HTMLElement, open: boolean): void {
  caret.textContent = open ? '▾' : '▸';
}

export function buildNav(view: PaneHost): void {
  const nav = view.navEl;
  nav.replaceChildren(createEl('div', 'hex-pane-title', 'Structure'));
  const regions = view.map.regions ?? [];
  if (regions.length === 0) {
    nav.appendChild(createEl('div', 'hex-nav-empty', 'No structure map for this file.'));
    return;
  }
  const node = (region: Region, depth: number): HTMLElement => {
    const el = createEl('div', 'hex-node');
    const row = createEl('div', 'hex-node-row');
    row.style.paddingLeft = `${6 + 12 * depth}px`;
    const children = region.children ?? [];
    const caret = createEl('span', children.length > 0 ? 'hex-caret' : 'hex-caret leaf');
    const label = createEl('span', 'hex-node-label', region.label);
    row.append(caret, label);
    if (region.value) row.appendChild(createEl('span', 'hex-node-val', region.value));
    row.title = region.label;
    el.appendChild(row);
    let list: HTMLElement | null = null;
    if (children.length > 0) {
      const childList = createEl('div', 'hex-nav-list');
      const open = depth === 0 || children.length <= SHOW_CHILDREN_UP_TO;
      childList.hidden = !open;
      setCaret(caret, open);
      for (const child of children) childList.appendChild(node(child, depth + 1));
      el.appendChild(childList);
      list = childList;
    }
    row.addEventListener('click', (event) => {
      if (event.target === caret && list) {
        list.hidden = !list.hidden;
        setCaret(caret, !list.hidden);
        return;
      }
      view.selectRange(region.start, Math.max(1, region.length));
    });
    view.navIndex.set(region, { row, list });
    return el;
  };
  const tree = createEl('div', 'hex-nav-list hex-nav-tree');
  for (const region of regions) tree.appendChild(node(region, 0));
  nav.appendChild(tree);
}

export function revealNav(view: PaneHost, path: Region[]): void {
  view.activeNavRow?.classList.remove('active');
  view.activeNavRow = null;
  if (path.length === 0) return;
  for (const region of path.slice(0, -1)) {
    const entry = view.navIndex.get(region);
    if (entry?.list && entry.list.hidden) {
      entry.list.hidden = false;
      const caret = entry.row.querySelector<HTMLElement>('.hex-caret');
      if (caret) setCaret(caret, true);
    }
  }
  const entry = view.navIndex.get(path[path.length - 1]!);
  if (!entry) return;
  entry.row.classList.add('active');
  view.activeNavRow = entry.row;
  entry.row.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
}

export function updateRegionInfo(view: PaneHost): void {
  const path = regionPathAt(view.map, view.selStart);
  const box = view.regionInfoEl;
  box.replaceChildren(createEl('div', 'hex-pane-title', 'Selected region'));
  if (path.length === 0) {
    box.appendChild(createEl('div', 'hex-region-empty', 'No structure mapped here.'));
  } else {
    const crumbs = createEl('div', 'hex-crumbs');
    path.forEach((region, i) => {
      if (i > 0) crumbs.appendChild(createEl('span', 'hex-crumb-sep', '›'));
      crumbs.appendChild(createEl('span', 'hex-crumb', region.label));
    });
    const inner = path[path.length - 1]!;
    const value = inner.value ? ` · ${inner.value}` : '';
    box.append(
      crumbs,
      createEl(
        'div',
        'hex-region-meta',
        `0x${hex8(inner.start)} · ${grouped(inner.length)} bytes${value}`,
      ),
    );
  }
  revealNav(view, path);
}

/** Shown in place of a value until the bytes at the new offset arrive. */
export const NOT_YET = '–';

/** The rows for the bytes; without bytes, the rows `count` bytes give, each reading "–". */
function drawInspector(view: PaneHost, bytes: Uint8Array | null, count: number): void {
  const body = view.inspectorBody;
  body.replaceChildren();
  const rows = inspectorRows(bytes ?? new Uint8Array(count), view.littleEndian);
  for (const [key, value] of rows) {
    const row = createEl('div', bytes ? 'hex-insp-row' : 'hex-insp-row pending');
    row.append(
      createEl('span', 'hex-insp-k', key),
      createEl('span', 'hex-insp-v', bytes ? value : NOT_YET),
    );
    body.appendChild(row);
  }
}

export function updateInspector(view: PaneHost): void {
  const start = view.selStart;
  const length = Math.max(0, Math.min(INSPECT_BYTES, view.size - start));
  const cached = view.source.peek(start, length);
  if (cached) {
    drawInspector(view, cached, length);
    return;
  }
  drawInspector(view, null, length);
  if (view.failure !== null) return;
  // The window read under way brings these bytes too, and refreshes the inspector.
  const pending = view.pendingWindow;
  if (pending && pending.start <= start && pending.end >= start + length) return;
  view.source
    .readNow(start, length, () => view.selStart === start)
    .then(
      (bytes) => {
        if (view.selStart === start) drawInspector(view, bytes, length);
      },
      // A dropped read was for an offset left behind; a failed one leaves
      // the "–" rows, and the grid says why.
      () => undefined,
    );
}

export function statusText(
  view: Pick<PaneHost, 'cursor' | 'selStart' | 'selEnd' | 'sections' | 'byteAt' | 'size'>,
): string {
  const rva = fileOffsetToRva(view.cursor, view.sections);
  const byte = view.byteAt(view.cursor);
  const count = view.selEnd - view.selStart + 1;
  const sel =
    count > 1
      ? `Sel 0x${hex8(view.selStart)}–0x${hex8(view.selEnd)} (${grouped(count)} bytes)`
      : 'Sel 1 byte';
  return [
    `Offset 0x${hex8(view.cursor)} (${grouped(view.cursor)})`,
    rva === undefined ? 'RVA n/a' : `RVA 0x${rva.toString(16).toUpperCase()}`,
    // A byte that isn't here yet reads "–"; an empty file has none and reads 00.
    byte === undefined && view.size > 0
      ? `Byte ${NOT_YET}`
      : `Byte 0x${(byte ?? 0).toString(16).toUpperCase().padStart(2, '0')}`,
    sel,
  ].join(STATUS_SEP);
}

export function updateStatus(view: PaneHost): void {
  view.statusEl.textContent = statusText(view);
}
