// The hex view's row window: how tall the scrolled range is and which rows
// are in view, the rows themselves (2 above, 4 below) and the byte window
// they are drawn from. Content taller than the web view can lay out scrolls
// proportionally.

import type { Region } from '../model/report';
import { createEl } from '../widgets/dom';
import { DroppedRead, MAX_FRAGMENT, PAGE_SIZE } from './byte-source';
import { byteGlyph, isUtf16Encoding, utf16Glyph } from './encodings';
import { byteValueClass, maxElementHeight, regionPathAt } from './hex-helpers';
import { updateInspector, updateStatus } from './hex-panes';
import type { HexView } from './hex-view';

export const ROW_HEIGHT = 18;
/** The offset column and the gaps around the bytes, in pixels. */
export const ROW_CHROME = 99;
/** One byte's hex cell and character cell together, in pixels. */
export const BYTE_WIDTH = 29.64;
export const SCROLLBAR = 16;
const HEIGHT_CAP = 30_000_000;
const HEIGHT_MARGIN = 1024;
const ROWS_ABOVE = 2;
const ROWS_BELOW = 4;
const WINDOW_SLACK = 256;
/** How long the rows of a place gone to wait for their bytes before they are drawn pending (ms). */
const JUMP_WAIT = 150;

const hex2 = (b: number) => b.toString(16).toUpperCase().padStart(2, '0');
const offsetText = (n: number) => n.toString(16).toUpperCase().padStart(8, '0');

export function drawColumnHeader(view: HexView): void {
  const inner = view.colheadInner;
  inner.replaceChildren(createEl('span', 'hex-off', 'Offset'));
  const bytes = createEl('span', 'hex-bytes');
  for (let c = 0; c < view.bytesPerRow; c += 1)
    bytes.appendChild(createEl('span', 'hb', hex2(c & 0xff)));
  inner.append(bytes, createEl('span', 'hex-ascii', 'ASCII'));
}

export function recalcSizing(view: HexView): void {
  view.totalRows = Math.max(1, Math.ceil(view.size / view.bytesPerRow));
  if (view.maxHeight === null) view.maxHeight = maxElementHeight();
  const limit = Math.min(HEIGHT_CAP, view.maxHeight - HEIGHT_MARGIN);
  const full = view.totalRows * ROW_HEIGHT;
  view.proportional = full > limit;
  view.virtualHeight = view.proportional ? limit : full;
  if (view.sizer) {
    view.sizer.style.height = `${view.virtualHeight}px`;
    view.sizer.style.width = `${Math.ceil(ROW_CHROME + view.bytesPerRow * BYTE_WIDTH)}px`;
  }
}

function clientHeight(view: HexView): number {
  return view.scroller?.clientHeight ?? 0;
}

export function visibleRows(view: HexView): number {
  return Math.ceil(clientHeight(view) / ROW_HEIGHT) + 1;
}

function maxFirstRow(view: HexView): number {
  return Math.max(1, view.totalRows - Math.max(1, Math.floor(clientHeight(view) / ROW_HEIGHT)));
}

export function firstRowFor(view: HexView, position: number): number {
  if (!view.proportional) return Math.floor(position / ROW_HEIGHT);
  const range = view.virtualHeight - clientHeight(view);
  if (range <= 0) return 0;
  return Math.round(Math.min(1, Math.max(0, position / range)) * maxFirstRow(view));
}

function setScrollTop(view: HexView, position: number): void {
  view.scroller.scrollTop = position;
  view.lastScrollTop = view.scroller.scrollTop;
}

export function scrollToTop(view: HexView, offset: number): void {
  const row = Math.floor(offset / view.bytesPerRow);
  if (view.proportional) {
    setScrollTop(
      view,
      Math.round((row / maxFirstRow(view)) * (view.virtualHeight - clientHeight(view))),
    );
  } else setScrollTop(view, row * ROW_HEIGHT);
  updateRows(view);
}

export function ensureVisible(view: HexView, offset: number, centre: boolean): void {
  if (!view.scroller) return;
  const row = Math.floor(offset / view.bytesPerRow);
  const h = clientHeight(view);
  if (view.proportional) {
    const target = centre ? Math.max(0, row - Math.floor(visibleRows(view) / 2)) : row;
    const max = maxFirstRow(view);
    setScrollTop(view, Math.round((Math.min(target, max) / max) * (view.virtualHeight - h)));
  } else if (centre) {
    setScrollTop(view, Math.max(0, row * ROW_HEIGHT - Math.floor(h / 2) + 9));
  } else {
    const top = view.scroller.scrollTop;
    if (row * ROW_HEIGHT < top) setScrollTop(view, row * ROW_HEIGHT);
    else if ((row + 1) * ROW_HEIGHT > top + h) setScrollTop(view, row * ROW_HEIGHT - h + 36);
  }
  updateRows(view);
}

/** The offset of the first byte of the first visible row. */
export function topByte(view: HexView): number {
  return firstRowFor(view, view.scroller?.scrollTop ?? 0) * view.bytesPerRow;
}

export function updateRows(view: HexView): void {
  if (!view.scroller) return;
  const scroller = view.scroller;
  const position = scroller.scrollTop;
  const first = firstRowFor(view, position);
  // Rows sit at their distance from the first visible row; without
  // proportional scrolling the part of a row scrolled past shifts them up.
  const shift = view.proportional ? 0 : position - first * ROW_HEIGHT;
  // Scroll bars that overlay the content (GTK's) keep their strip free of rows.
  const overlayBars =
    scroller.offsetWidth === scroller.clientWidth &&
    scroller.offsetHeight === scroller.clientHeight;
  const barX = overlayBars && scroller.scrollHeight > scroller.clientHeight ? SCROLLBAR : 0;
  const barY = overlayBars && scroller.scrollWidth > scroller.clientWidth ? SCROLLBAR : 0;
  view.rowsEl.style.width = `${Math.max(0, scroller.clientWidth - barX)}px`;
  view.rowsEl.style.height = `${Math.max(0, scroller.clientHeight - barY)}px`;
  view.rowsInner.style.transform = `translateX(${-scroller.scrollLeft}px)`;
  view.colheadInner.style.transform = `translateX(${-scroller.scrollLeft}px)`;
  const from = view.proportional ? first : Math.max(0, first - ROWS_ABOVE);
  const to = Math.min(view.totalRows, first + visibleRows(view) + ROWS_BELOW);
  if (view.failure !== null) return;
  // The cache held the new window: its bytes are here at once, for the
  // rows drawn pending too.
  const fromCache = ensureWindow(view, from, to);
  if (fromCache) updateStatus(view);
  for (const [r, el] of view.rendered) {
    if (r < from || r >= to || (fromCache && view.pendingRows.has(r))) dropRow(view, r, el);
  }
  // The rows of a place gone to wait a moment for their bytes, so that they
  // are built once, with them.
  if (view.pendingWindow !== null && performance.now() < view.holdUntil) return;
  const fragment = document.createDocumentFragment();
  for (let r = from; r < to; r += 1) {
    let el = view.rendered.get(r);
    if (!el) {
      el = buildRow(view, r);
      view.rendered.set(r, el);
      fragment.appendChild(el);
    }
    el.style.top = `${(r - first) * ROW_HEIGHT - shift}px`;
  }
  view.rowsInner.appendChild(fragment);
}

function dropRow(view: HexView, r: number, el: HTMLElement): void {
  el.remove();
  view.rendered.delete(r);
  view.pendingRows.delete(r);
}

function clearRows(view: HexView): void {
  for (const el of view.rendered.values()) el.remove();
  view.rendered.clear();
  view.pendingRows.clear();
}

/** Builds again the rows that were drawn before their bytes came. */
function fillPendingRows(view: HexView): void {
  for (const r of [...view.pendingRows]) {
    const el = view.rendered.get(r);
    if (el) dropRow(view, r, el);
  }
  updateRows(view);
}

export function endHold(view: HexView): void {
  view.holdUntil = 0;
  if (view.holdTimer !== null) clearTimeout(view.holdTimer);
  view.holdTimer = null;
}

export function rebuildRows(view: HexView): void {
  clearRows(view);
  updateRows(view);
}

/**
 * Makes the byte window cover the rows; true when it changed at once from
 * the cache. Otherwise the rows' own bytes are read first, on their own, and
 * the pages around them follow in the background; a read for rows that are
 * no longer in view is dropped.
 */
function ensureWindow(view: HexView, firstRow: number, endRow: number): boolean {
  if (view.failure !== null) return false;
  const start = Math.max(0, firstRow * view.bytesPerRow - WINDOW_SLACK);
  const end = Math.min(view.size, endRow * view.bytesPerRow + WINDOW_SLACK);
  view.wanted = { start, end };
  const win = view.win;
  if (win && win.start <= start && win.start + win.bytes.length >= end) return false;
  if (end <= start) return false;
  const cached = view.source.peek(start, end - start);
  if (cached) {
    view.win = { start, bytes: cached };
    prefetchAround(view, start, end);
    return true;
  }
  view.loadingEl.hidden = false;
  const pending = view.pendingWindow;
  if (pending && pending.start <= start && pending.end >= end) return false;
  void readWindow(view, start, end);
  return false;
}

/** Reads the bytes of a window; the latest read wins and an older one still queued is dropped. */
export function readWindow(view: HexView, start: number, end: number): Promise<void> {
  view.winReq += 1;
  const req = view.winReq;
  view.pendingWindow = { start, end };
  if (view.jumping) {
    endHold(view);
    view.holdUntil = performance.now() + JUMP_WAIT;
    view.holdTimer = setTimeout(() => {
      view.holdTimer = null;
      if (view.attached) updateRows(view);
    }, JUMP_WAIT);
  }
  // Until the view is first shown, its first read is wanted though not in the page.
  const current = () => req === view.winReq && (view.attached || !view.everAttached);
  const read =
    end - start <= MAX_FRAGMENT
      ? view.source.readNow(start, end - start, current)
      : view.source.read(start, end - start);
  return read.then(
    (bytes) => {
      if (!current()) return;
      view.pendingWindow = null;
      endHold(view);
      view.win = { start, bytes };
      if (!view.attached || view.waitingForFirstPage) return;
      view.loadingEl.hidden = true;
      fillPendingRows(view);
      updateInspector(view);
      updateStatus(view);
      prefetchAround(view, start, end);
    },
    (failure: unknown) => {
      if (failure instanceof DroppedRead || req !== view.winReq) return;
      view.pendingWindow = null;
      endHold(view);
      showFailure(view, failure);
    },
  );
}

/** The pages around a window, asked in the background while the rows stay near them. */
export function prefetchAround(view: HexView, start: number, end: number): void {
  // Asked once the frame with the rows' bytes is drawn: receiving a page
  // takes the page's thread a moment, which the first drawing must not wait for.
  const wanted = (page: number) => {
    const base = page * PAGE_SIZE;
    return view.attached && view.wanted.start < base + PAGE_SIZE && view.wanted.end > base;
  };
  requestAnimationFrame(() =>
    setTimeout(() => view.source.prefetch(start, end - start, wanted), 0),
  );
}

/** The file can't be read (changed on disk, gone): its sentence in place of the rows. */
function showFailure(view: HexView, failure: unknown): void {
  view.failure = failure instanceof Error ? failure.message : String(failure);
  clearRows(view);
  view.loadingEl.hidden = true;
  view.failedEl.textContent = view.failure;
  view.failedEl.hidden = false;
  updateInspector(view);
  updateStatus(view);
}

function charGlyph(view: HexView, offset: number, byte: number): string {
  if (!isUtf16Encoding(view.encoding)) return byteGlyph(byte, view.encoding);
  if (offset % 2 === 1) return ' ';
  const next = offset + 1 < view.size ? (view.byteAt(offset + 1) ?? 0) : 0;
  return utf16Glyph(byte, next, view.encoding);
}

function cellClasses(
  view: HexView,
  offset: number,
  byte: number | undefined,
  path: Region[],
): string {
  let cls = '';
  if (byte !== undefined && view.valueColoring) cls += ` ${byteValueClass(byte)}`;
  if (view.regionColoring && path.length > 0) cls += ` hr-${path[path.length - 1]!.category}`;
  if (offset >= view.selStart && offset <= view.selEnd) cls += ' sel';
  if (offset === view.cursor) cls += ' cur';
  return cls;
}

function buildRow(view: HexView, r: number): HTMLElement {
  const row = createEl('div', 'hex-row');
  const base = r * view.bytesPerRow;
  row.appendChild(createEl('span', 'hex-off', offsetText(base)));
  const bytes = createEl('span', 'hex-bytes');
  const text = createEl('span', 'hex-ascii');
  for (let c = 0; c < view.bytesPerRow; c += 1) {
    const offset = base + c;
    if (offset >= view.size) {
      bytes.appendChild(createEl('span', 'hb pad'));
      continue;
    }
    const byte = view.byteAt(offset);
    if (byte === undefined) view.pendingRows.add(r);
    const path = regionPathAt(view.map, offset);
    const cls = cellClasses(view, offset, byte, path);
    const hb = createEl(
      'span',
      `hb${byte === undefined ? ' pending' : ''}${cls}`,
      byte === undefined ? '··' : hex2(byte),
    );
    const hc = createEl(
      'span',
      `hc${byte === undefined ? ' pending' : ''}${cls}`,
      byte === undefined ? ' ' : charGlyph(view, offset, byte),
    );
    hb.dataset['off'] = String(offset);
    hc.dataset['off'] = String(offset);
    if (path.length > 0) {
      const inner = path[path.length - 1]!;
      hb.title = path.map((p) => p.label).join(' › ') + (inner.value ? ` = ${inner.value}` : '');
    }
    bytes.appendChild(hb);
    text.appendChild(hc);
  }
  row.append(bytes, text);
  return row;
}
