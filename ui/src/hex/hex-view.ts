// The hex view: offset, bytes and text of a file of any size, drawn from a
// paged byte source. Only the rows in view (2 above, 4 below) exist; content
// taller than the web view can lay out scrolls proportionally.
//
// The scroller holds nothing but an empty sizer that gives the scroll bars
// their range. The rows lie in a layer over it and are placed relative to the
// viewport, so no drawn element sits far from the origin: web views stop
// painting content placed millions of pixels down a scrolled area.

import '../styles/hex.css';
import type { Region } from '../model/report';
import { hexStartSettings } from '../settings/settings';
import { copyText } from '../widgets/clipboard';
import { openContextMenu } from '../widgets/context-menu';
import { createEl } from '../widgets/dom';
import { DroppedRead, MAX_FRAGMENT, PAGE_SIZE, type StreamingByteSource } from './byte-source';
import { copyForms, formatCopy, type CopyForm } from './copy-formats';
import { byteGlyph, hexEncodings, isUtf16Encoding, utf16Glyph } from './encodings';
import {
  buildNav,
  updateInspector,
  updateRegionInfo,
  updateStatus,
  type PaneHost,
} from './hex-panes';
import {
  byteValueClass,
  maxElementHeight,
  regionPathAt,
  type PeSectionRow,
  type StructureMap,
} from './hex-helpers';
import { parseFindPattern, parseGotoOffset } from './hex-input';

export const ROW_HEIGHT = 18;
export const MAX_COPY = 16_777_216;
const DEFAULT_BYTES_PER_ROW = 16;
const FIXED_COUNTS = [8, 16, 24, 32, 48, 64];
const GRIP_MAX = 128;
const HEIGHT_CAP = 30_000_000;
const HEIGHT_MARGIN = 1024;
const ROWS_ABOVE = 2;
const ROWS_BELOW = 4;
const ROW_CHROME = 99;
const BYTE_WIDTH = 29.64;
const SCROLLBAR = 16;
const WINDOW_SLACK = 256;
const EDGE_BAND = 14;
const LEFT_DEFAULT = 220;
const RIGHT_DEFAULT = 290;
const LEFT_MIN = 140;
const RIGHT_MIN = 160;
const GRID_MIN = 220;
/** How long the first rows wait for the first bytes before they are drawn pending (ms). */
const FIRST_PAGE_WAIT = 250;
/** The first read: more than any first screen of rows shows. */
const FIRST_READ = 16_384;
/** How long the rows of a place gone to wait for their bytes before they are drawn pending (ms). */
const JUMP_WAIT = 150;

export interface HexMap extends StructureMap {
  fileSize?: number;
}

export interface HexOptions {
  fileName?: string;
  sections: PeSectionRow[];
}

export type FindBytes = (pattern: Uint8Array, from: number) => Promise<number | null | undefined>;

const hex2 = (b: number) => b.toString(16).toUpperCase().padStart(2, '0');
const offsetText = (n: number) => n.toString(16).toUpperCase().padStart(8, '0');

export class HexView implements PaneHost {
  readonly size: number;
  readonly sections: readonly PeSectionRow[];
  bytesPerRow = DEFAULT_BYTES_PER_ROW;
  autoFit = false;
  totalRows = 1;
  virtualHeight = ROW_HEIGHT;
  proportional = false;
  win: { start: number; bytes: Uint8Array } | null = null;
  winReq = 0;
  /** The range of the window read under way, if any. */
  pendingWindow: { start: number; end: number } | null = null;
  /** The range the rows in view need, so that page loads for other places are dropped. */
  private wanted: { start: number; end: number } = { start: 0, end: 0 };
  /** The back end's sentence once the file can't be read: it stands in place of the rows. */
  failure: string | null = null;
  readonly rendered = new Map<number, HTMLElement>();
  /** Rendered rows built before all their bytes were here. */
  private readonly pendingRows = new Set<number>();
  /** Set while a go-to moves the view: its rows wait a moment for their bytes. */
  private jumping = false;
  private holdUntil = 0;
  private holdTimer: ReturnType<typeof setTimeout> | null = null;
  selAnchor = 0;
  selStart = 0;
  selEnd = 0;
  cursor = 0;
  encoding: string;
  valueColoring = true;
  regionColoring = true;
  littleEndian = true;
  lastFind: Uint8Array | null = null;
  leftW = LEFT_DEFAULT;
  rightW = RIGHT_DEFAULT;
  lastScrollTop = 0;
  navIndex = new Map<Region, { row: HTMLElement; list: HTMLElement | null }>();
  activeNavRow: HTMLElement | null = null;

  private root: HTMLElement | null = null;
  private main!: HTMLElement;
  private colhead!: HTMLElement;
  private colheadInner!: HTMLElement;
  private grid!: HTMLElement;
  scroller!: HTMLElement;
  private sizer!: HTMLElement;
  private rowsEl!: HTMLElement;
  private rowsInner!: HTMLElement;
  private loadingEl!: HTMLElement;
  private failedEl!: HTMLElement;
  navEl!: HTMLElement;
  regionInfoEl!: HTMLElement;
  inspectorBody!: HTMLElement;
  statusEl!: HTMLElement;
  private gotoInput!: HTMLInputElement;
  private findInput!: HTMLInputElement;
  private colsSel!: HTMLSelectElement;
  private endianBtn!: HTMLButtonElement;
  private maxHeight: number | null = null;
  private firstPage: Promise<void> | null = null;
  private everAttached = false;
  private waitingForFirstPage = false;
  private scrollFrame = 0;
  private fitFrame = 0;
  private dragging = false;
  private resizeObserver: ResizeObserver | null = null;
  private readonly onWindowResize = () => this.scheduleFit();
  private readonly stopDrag = () => {
    this.dragging = false;
  };
  private readonly onDragMove = (event: MouseEvent) => {
    if (!this.dragging || !this.attached) return;
    const scroller = this.scroller;
    const rect = scroller.getBoundingClientRect();
    if (event.clientY < rect.top + EDGE_BAND) scroller.scrollTop -= ROW_HEIGHT;
    else if (event.clientY > rect.bottom - EDGE_BAND) scroller.scrollTop += ROW_HEIGHT;
    this.update();
    const offset = this.offsetFromPointer(event);
    if (offset !== this.cursor || this.selStart !== Math.min(this.selAnchor, offset))
      this.setSelection(this.selAnchor, offset);
  };

  constructor(
    readonly source: StreamingByteSource,
    readonly map: HexMap,
    readonly options: HexOptions,
    readonly findBytes: FindBytes,
  ) {
    this.size = source.size;
    this.sections = options.sections ?? [];
    const start = hexStartSettings();
    if (start.columns === 'auto') this.autoFit = true;
    else this.bytesPerRow = start.columns;
    this.encoding = start.encoding;
    this.totalRows = Math.max(1, Math.ceil(this.size / this.bytesPerRow));
  }

  // Building

  getRoot(): HTMLElement {
    if (this.root) return this.root;
    const root = createEl('div', 'hex-view');
    this.root = root;
    // The first bytes are asked for at once, while the view is laid out, so
    // that the first rows can be built once, with their bytes.
    this.firstPage = this.readWindow(0, Math.min(this.size, FIRST_READ));
    this.applyPaneWidths();
    root.append(this.buildToolbar());
    this.main = createEl('div', 'hex-main');
    this.colhead = createEl('div', 'hex-colhead');
    this.colheadInner = createEl('div', 'hex-colhead-inner');
    this.colhead.appendChild(this.colheadInner);
    this.grid = createEl('div', 'hex-grid');
    this.scroller = createEl('div', 'hex-scroller');
    this.scroller.tabIndex = 0;
    this.sizer = createEl('div', 'hex-sizer');
    this.scroller.appendChild(this.sizer);
    this.rowsEl = createEl('div', 'hex-rows');
    this.rowsInner = createEl('div', 'hex-rows-inner');
    this.rowsEl.appendChild(this.rowsInner);
    this.loadingEl = createEl('div', 'hex-loading loading-hint', 'Reading the file…');
    this.loadingEl.hidden = true;
    this.failedEl = createEl('div', 'hex-failed');
    this.failedEl.hidden = true;
    this.grid.append(this.scroller, this.rowsEl, this.loadingEl, this.failedEl);
    this.main.append(this.colhead, this.grid);
    this.navEl = createEl('div', 'hex-nav');
    const inspector = createEl('div', 'hex-inspector');
    this.regionInfoEl = createEl('div', 'hex-region-info');
    const head = createEl('div', 'hex-pane-title hex-inspector-head', 'Data Inspector');
    this.endianBtn = createEl('button', 'hex-endian', 'LE');
    this.endianBtn.type = 'button';
    this.endianBtn.title = 'Toggle little/big-endian';
    this.endianBtn.addEventListener('click', () => {
      this.littleEndian = !this.littleEndian;
      this.endianBtn.textContent = this.littleEndian ? 'LE' : 'BE';
      updateInspector(this);
    });
    head.appendChild(this.endianBtn);
    this.inspectorBody = createEl('div', 'hex-inspector-body');
    inspector.append(this.regionInfoEl, head, this.inspectorBody);
    this.statusEl = createEl('div', 'hex-status');
    root.append(
      this.main,
      this.splitter('left'),
      this.navEl,
      this.splitter('right'),
      inspector,
      this.statusEl,
    );
    buildNav(this);
    this.drawColumnHeader();
    this.wireGrid();
    window.addEventListener('resize', this.onWindowResize);
    window.addEventListener('mouseup', this.stopDrag);
    if (typeof ResizeObserver !== 'undefined') {
      this.resizeObserver = new ResizeObserver(() => this.scheduleFit());
      this.resizeObserver.observe(this.main);
    }
    return root;
  }

  private buildToolbar(): HTMLElement {
    const bar = createEl('div', 'hex-toolbar');
    const field = (className: string, placeholder: string) => {
      const input = createEl('input', className);
      input.type = 'text';
      input.placeholder = placeholder;
      input.spellcheck = false;
      return input;
    };
    const button = (label: string, action: () => void) => {
      const b = createEl('button', 'hex-btn', label);
      b.type = 'button';
      b.addEventListener('click', action);
      return b;
    };
    this.gotoInput = field('hex-goto', 'Goto offset (0x… or dec)');
    this.gotoInput.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') this.goTo();
    });
    this.findInput = field('hex-goto hex-find', 'Find: hex 4D5A or /text');
    this.findInput.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') void this.findNext();
    });
    this.colsSel = createEl('select', 'hex-cols-sel');
    this.colsSel.title = 'Bytes per row (Auto fits the pane width)';
    this.colsSel.addEventListener('change', () => {
      const value = this.colsSel.value;
      if (value === 'auto') {
        this.autoFit = true;
        this.applyAutoFit();
      } else {
        this.autoFit = false;
        this.setBytesPerRow(Number(value));
      }
      this.syncColsControl();
    });
    this.syncColsControl();
    const grip = createEl('span', 'hex-cols-grip', '⇔');
    grip.title = 'Drag to set bytes per row';
    grip.addEventListener('mousedown', (event) => this.startGrip(event));
    const enc = createEl('select', 'hex-enc-sel');
    enc.title = 'Character-column encoding';
    for (const e of hexEncodings) {
      const option = createEl('option', '', e.label);
      option.value = e.id;
      enc.appendChild(option);
    }
    enc.value = this.encoding;
    enc.addEventListener('change', () => {
      this.encoding = enc.value;
      this.rebuildRows();
      updateInspector(this);
    });
    const toggle = (label: string, on: boolean, set: (on: boolean) => void) => {
      const wrap = createEl('label', 'hex-toggle');
      const box = createEl('input');
      box.type = 'checkbox';
      box.checked = on;
      box.addEventListener('change', () => {
        set(box.checked);
        this.rebuildRows();
      });
      wrap.append(box, ` ${label}`);
      return wrap;
    };
    bar.append(
      this.gotoInput,
      button('Go', () => this.goTo()),
      this.findInput,
      button('Find next', () => void this.findNext()),
      createEl('div', 'hex-toolbar-spacer'),
      this.colsSel,
      grip,
      enc,
      toggle('Value colors', true, (on) => (this.valueColoring = on)),
      toggle('Structure colors', true, (on) => (this.regionColoring = on)),
    );
    return bar;
  }

  private syncColsControl(): void {
    const sel = this.colsSel;
    sel.replaceChildren();
    const add = (value: string, label: string) => {
      const option = createEl('option', '', label);
      option.value = value;
      sel.appendChild(option);
    };
    add('auto', 'Auto');
    for (const n of FIXED_COUNTS) add(String(n), `${n}/row`);
    if (!this.autoFit && !FIXED_COUNTS.includes(this.bytesPerRow))
      add(String(this.bytesPerRow), `${this.bytesPerRow}/row`);
    sel.value = this.autoFit ? 'auto' : String(this.bytesPerRow);
  }

  private drawColumnHeader(): void {
    const inner = this.colheadInner;
    inner.replaceChildren(createEl('span', 'hex-off', 'Offset'));
    const bytes = createEl('span', 'hex-bytes');
    for (let c = 0; c < this.bytesPerRow; c += 1)
      bytes.appendChild(createEl('span', 'hb', hex2(c & 0xff)));
    inner.append(bytes, createEl('span', 'hex-ascii', 'ASCII'));
  }

  private applyPaneWidths(): void {
    this.root?.style.setProperty('--hex-left', `${this.leftW}px`);
    this.root?.style.setProperty('--hex-right', `${this.rightW}px`);
  }

  private splitter(side: 'left' | 'right'): HTMLElement {
    const split = createEl('div', 'hex-split');
    split.title = 'Drag to resize';
    split.addEventListener('dblclick', () => {
      if (side === 'left') this.leftW = LEFT_DEFAULT;
      else this.rightW = RIGHT_DEFAULT;
      this.applyPaneWidths();
      this.scheduleFit();
    });
    split.addEventListener('mousedown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      const x0 = event.clientX;
      const left0 = this.leftW;
      const right0 = this.rightW;
      split.classList.add('dragging');
      document.body.style.cursor = 'col-resize';
      document.body.style.userSelect = 'none';
      const move = (e: MouseEvent) => {
        const width = this.root?.clientWidth || 1000;
        const travel = e.clientX - x0;
        if (side === 'left') {
          this.leftW = Math.min(
            Math.max(LEFT_MIN, width - this.rightW - GRID_MIN),
            Math.max(LEFT_MIN, left0 - travel),
          );
        } else {
          this.rightW = Math.min(
            Math.max(RIGHT_MIN, width - this.leftW - GRID_MIN),
            Math.max(RIGHT_MIN, right0 - travel),
          );
        }
        this.applyPaneWidths();
        this.scheduleFit();
      };
      const up = () => {
        split.classList.remove('dragging');
        document.body.style.cursor = '';
        document.body.style.userSelect = '';
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
        this.scheduleFit();
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
    });
    return split;
  }

  // Life cycle

  private get attached(): boolean {
    return !!this.root?.isConnected;
  }

  /** The inspector calls this on the next animation frame after putting the root into the page. */
  onAttached(): void {
    if (!this.attached) return;
    this.everAttached = true;
    this.recalcSizing();
    updateRegionInfo(this);
    updateInspector(this);
    updateStatus(this);
    const first = this.firstPage;
    if (first === null) {
      if (this.autoFit) this.applyAutoFit();
      this.update();
      return;
    }
    // The first time: the count is fitted before any row exists, and the rows
    // wait a moment for the first page (the loading state shows meanwhile),
    // so they are built once and with their bytes; a slow read draws them
    // pending after that moment.
    this.firstPage = null;
    if (this.autoFit) this.fitBeforeRows();
    this.loadingEl.hidden = false;
    this.waitingForFirstPage = true;
    const draw = () => {
      if (!this.waitingForFirstPage) return;
      this.waitingForFirstPage = false;
      clearTimeout(timer);
      if (!this.attached) return;
      this.loadingEl.hidden = this.pendingWindow === null || this.failure !== null;
      // Rows a resize drew meanwhile are built again, with the bytes now here.
      this.rebuildRows();
      updateInspector(this);
      updateStatus(this);
      if (this.win) this.prefetchAround(this.win.start, this.win.start + this.win.bytes.length);
    };
    const timer = setTimeout(draw, FIRST_PAGE_WAIT);
    void first.then(draw);
  }

  onShown(): void {
    if (!this.attached || this.waitingForFirstPage) return;
    this.recalcSizing();
    if (this.lastScrollTop !== 0 && this.scroller.scrollTop !== this.lastScrollTop)
      this.scroller.scrollTop = this.lastScrollTop;
    this.update();
  }

  selectRange(start: number, length: number): void {
    const first = Math.max(0, Math.min(Math.max(0, this.size - 1), Math.floor(start)));
    const last = Math.max(first, Math.min(this.size - 1, first + Math.floor(length) - 1));
    this.jumpTo(first, last);
  }

  dispose(): void {
    this.endHold();
    window.removeEventListener('resize', this.onWindowResize);
    window.removeEventListener('mouseup', this.stopDrag);
    window.removeEventListener('mousemove', this.onDragMove);
    this.resizeObserver?.disconnect();
    this.resizeObserver = null;
  }

  // Geometry

  recalcSizing(): void {
    this.totalRows = Math.max(1, Math.ceil(this.size / this.bytesPerRow));
    if (this.maxHeight === null) this.maxHeight = maxElementHeight();
    const limit = Math.min(HEIGHT_CAP, this.maxHeight - HEIGHT_MARGIN);
    const full = this.totalRows * ROW_HEIGHT;
    this.proportional = full > limit;
    this.virtualHeight = this.proportional ? limit : full;
    if (this.sizer) {
      this.sizer.style.height = `${this.virtualHeight}px`;
      this.sizer.style.width = `${Math.ceil(ROW_CHROME + this.bytesPerRow * BYTE_WIDTH)}px`;
    }
  }

  private clientHeight(): number {
    return this.scroller?.clientHeight ?? 0;
  }

  visibleRows(): number {
    return Math.ceil(this.clientHeight() / ROW_HEIGHT) + 1;
  }

  maxFirstRow(): number {
    return Math.max(1, this.totalRows - Math.max(1, Math.floor(this.clientHeight() / ROW_HEIGHT)));
  }

  firstRowFor(position: number): number {
    if (!this.proportional) return Math.floor(position / ROW_HEIGHT);
    const range = this.virtualHeight - this.clientHeight();
    if (range <= 0) return 0;
    return Math.round(Math.min(1, Math.max(0, position / range)) * this.maxFirstRow());
  }

  private setScrollTop(position: number): void {
    this.scroller.scrollTop = position;
    this.lastScrollTop = this.scroller.scrollTop;
  }

  scrollToTop(offset: number): void {
    const row = Math.floor(offset / this.bytesPerRow);
    if (this.proportional) {
      this.setScrollTop(
        Math.round((row / this.maxFirstRow()) * (this.virtualHeight - this.clientHeight())),
      );
    } else this.setScrollTop(row * ROW_HEIGHT);
    this.update();
  }

  ensureVisible(offset: number, centre: boolean): void {
    if (!this.scroller) return;
    const row = Math.floor(offset / this.bytesPerRow);
    const h = this.clientHeight();
    if (this.proportional) {
      const target = centre ? Math.max(0, row - Math.floor(this.visibleRows() / 2)) : row;
      const max = this.maxFirstRow();
      this.setScrollTop(Math.round((Math.min(target, max) / max) * (this.virtualHeight - h)));
    } else if (centre) {
      this.setScrollTop(Math.max(0, row * ROW_HEIGHT - Math.floor(h / 2) + 9));
    } else {
      const top = this.scroller.scrollTop;
      if (row * ROW_HEIGHT < top) this.setScrollTop(row * ROW_HEIGHT);
      else if ((row + 1) * ROW_HEIGHT > top + h) this.setScrollTop(row * ROW_HEIGHT - h + 36);
    }
    this.update();
  }

  /** The offset of the first byte of the first visible row. */
  private topByte(): number {
    return this.firstRowFor(this.scroller?.scrollTop ?? 0) * this.bytesPerRow;
  }

  // Rendering

  update(): void {
    if (!this.scroller) return;
    const scroller = this.scroller;
    const position = scroller.scrollTop;
    const first = this.firstRowFor(position);
    // Rows sit at their distance from the first visible row; without
    // proportional scrolling the part of a row scrolled past shifts them up.
    const shift = this.proportional ? 0 : position - first * ROW_HEIGHT;
    // Scroll bars that overlay the content (GTK's) keep their strip free of rows.
    const overlayBars =
      scroller.offsetWidth === scroller.clientWidth &&
      scroller.offsetHeight === scroller.clientHeight;
    const barX = overlayBars && scroller.scrollHeight > scroller.clientHeight ? SCROLLBAR : 0;
    const barY = overlayBars && scroller.scrollWidth > scroller.clientWidth ? SCROLLBAR : 0;
    this.rowsEl.style.width = `${Math.max(0, scroller.clientWidth - barX)}px`;
    this.rowsEl.style.height = `${Math.max(0, scroller.clientHeight - barY)}px`;
    this.rowsInner.style.transform = `translateX(${-scroller.scrollLeft}px)`;
    this.colheadInner.style.transform = `translateX(${-scroller.scrollLeft}px)`;
    const from = this.proportional ? first : Math.max(0, first - ROWS_ABOVE);
    const to = Math.min(this.totalRows, first + this.visibleRows() + ROWS_BELOW);
    if (this.failure !== null) return;
    // The cache held the new window: its bytes are here at once, for the
    // rows drawn pending too.
    const fromCache = this.ensureWindow(from, to);
    if (fromCache) updateStatus(this);
    for (const [r, el] of this.rendered) {
      if (r < from || r >= to || (fromCache && this.pendingRows.has(r))) this.dropRow(r, el);
    }
    // The rows of a place gone to wait a moment for their bytes, so that they
    // are built once, with them.
    if (this.pendingWindow !== null && performance.now() < this.holdUntil) return;
    const fragment = document.createDocumentFragment();
    for (let r = from; r < to; r += 1) {
      let el = this.rendered.get(r);
      if (!el) {
        el = this.buildRow(r);
        this.rendered.set(r, el);
        fragment.appendChild(el);
      }
      el.style.top = `${(r - first) * ROW_HEIGHT - shift}px`;
    }
    this.rowsInner.appendChild(fragment);
  }

  private dropRow(r: number, el: HTMLElement): void {
    el.remove();
    this.rendered.delete(r);
    this.pendingRows.delete(r);
  }

  private clearRows(): void {
    for (const el of this.rendered.values()) el.remove();
    this.rendered.clear();
    this.pendingRows.clear();
  }

  /** Builds again the rows that were drawn before their bytes came. */
  private fillPendingRows(): void {
    for (const r of [...this.pendingRows]) {
      const el = this.rendered.get(r);
      if (el) this.dropRow(r, el);
    }
    this.update();
  }

  private endHold(): void {
    this.holdUntil = 0;
    if (this.holdTimer !== null) clearTimeout(this.holdTimer);
    this.holdTimer = null;
  }

  rebuildRows(): void {
    this.clearRows();
    this.update();
  }

  /**
   * Makes the byte window cover the rows; true when it changed at once from
   * the cache. Otherwise the rows' own bytes are read first, on their own, and
   * the pages around them follow in the background; a read for rows that are
   * no longer in view is dropped.
   */
  private ensureWindow(firstRow: number, endRow: number): boolean {
    if (this.failure !== null) return false;
    const start = Math.max(0, firstRow * this.bytesPerRow - WINDOW_SLACK);
    const end = Math.min(this.size, endRow * this.bytesPerRow + WINDOW_SLACK);
    this.wanted = { start, end };
    const win = this.win;
    if (win && win.start <= start && win.start + win.bytes.length >= end) return false;
    if (end <= start) return false;
    const cached = this.source.peek(start, end - start);
    if (cached) {
      this.win = { start, bytes: cached };
      this.prefetchAround(start, end);
      return true;
    }
    this.loadingEl.hidden = false;
    const pending = this.pendingWindow;
    if (pending && pending.start <= start && pending.end >= end) return false;
    void this.readWindow(start, end);
    return false;
  }

  /** Reads the bytes of a window; the latest read wins and an older one still queued is dropped. */
  private readWindow(start: number, end: number): Promise<void> {
    this.winReq += 1;
    const req = this.winReq;
    this.pendingWindow = { start, end };
    if (this.jumping) {
      this.endHold();
      this.holdUntil = performance.now() + JUMP_WAIT;
      this.holdTimer = setTimeout(() => {
        this.holdTimer = null;
        if (this.attached) this.update();
      }, JUMP_WAIT);
    }
    // Until the view is first shown, its first read is wanted though not in the page.
    const current = () => req === this.winReq && (this.attached || !this.everAttached);
    const read =
      end - start <= MAX_FRAGMENT
        ? this.source.readNow(start, end - start, current)
        : this.source.read(start, end - start);
    return read.then(
      (bytes) => {
        if (!current()) return;
        this.pendingWindow = null;
        this.endHold();
        this.win = { start, bytes };
        if (!this.attached || this.waitingForFirstPage) return;
        this.loadingEl.hidden = true;
        this.fillPendingRows();
        updateInspector(this);
        updateStatus(this);
        this.prefetchAround(start, end);
      },
      (failure: unknown) => {
        if (failure instanceof DroppedRead || req !== this.winReq) return;
        this.pendingWindow = null;
        this.endHold();
        this.showFailure(failure);
      },
    );
  }

  /** The pages around a window, asked in the background while the rows stay near them. */
  private prefetchAround(start: number, end: number): void {
    // Asked once the frame with the rows' bytes is drawn: receiving a page
    // takes the page's thread a moment, which the first drawing must not wait for.
    const wanted = (page: number) => {
      const base = page * PAGE_SIZE;
      return this.attached && this.wanted.start < base + PAGE_SIZE && this.wanted.end > base;
    };
    requestAnimationFrame(() =>
      setTimeout(() => this.source.prefetch(start, end - start, wanted), 0),
    );
  }

  /** The file can't be read (changed on disk, gone): its sentence in place of the rows. */
  showFailure(failure: unknown): void {
    this.failure = failure instanceof Error ? failure.message : String(failure);
    this.clearRows();
    this.loadingEl.hidden = true;
    this.failedEl.textContent = this.failure;
    this.failedEl.hidden = false;
    updateInspector(this);
    updateStatus(this);
  }

  byteAt(offset: number): number | undefined {
    const win = this.win;
    if (!win || offset < win.start || offset >= win.start + win.bytes.length) return undefined;
    return win.bytes[offset - win.start];
  }

  private charGlyph(offset: number, byte: number): string {
    if (!isUtf16Encoding(this.encoding)) return byteGlyph(byte, this.encoding);
    if (offset % 2 === 1) return ' ';
    const next = offset + 1 < this.size ? (this.byteAt(offset + 1) ?? 0) : 0;
    return utf16Glyph(byte, next, this.encoding);
  }

  private cellClasses(offset: number, byte: number | undefined, path: Region[]): string {
    let cls = '';
    if (byte !== undefined && this.valueColoring) cls += ` ${byteValueClass(byte)}`;
    if (this.regionColoring && path.length > 0) cls += ` hr-${path[path.length - 1]!.category}`;
    if (offset >= this.selStart && offset <= this.selEnd) cls += ' sel';
    if (offset === this.cursor) cls += ' cur';
    return cls;
  }

  private buildRow(r: number): HTMLElement {
    const row = createEl('div', 'hex-row');
    const base = r * this.bytesPerRow;
    row.appendChild(createEl('span', 'hex-off', offsetText(base)));
    const bytes = createEl('span', 'hex-bytes');
    const text = createEl('span', 'hex-ascii');
    for (let c = 0; c < this.bytesPerRow; c += 1) {
      const offset = base + c;
      if (offset >= this.size) {
        bytes.appendChild(createEl('span', 'hb pad'));
        continue;
      }
      const byte = this.byteAt(offset);
      if (byte === undefined) this.pendingRows.add(r);
      const path = regionPathAt(this.map, offset);
      const cls = this.cellClasses(offset, byte, path);
      const hb = createEl(
        'span',
        `hb${byte === undefined ? ' pending' : ''}${cls}`,
        byte === undefined ? '··' : hex2(byte),
      );
      const hc = createEl(
        'span',
        `hc${byte === undefined ? ' pending' : ''}${cls}`,
        byte === undefined ? ' ' : this.charGlyph(offset, byte),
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

  // Byte count

  fitColumns(): number {
    const w = this.main?.clientWidth ?? 0;
    if (w <= 0) return this.bytesPerRow;
    return Math.max(1, Math.floor((w - ROW_CHROME - SCROLLBAR) / BYTE_WIDTH));
  }

  /** Sets the fitted count while no row exists yet: nothing to keep in place or redraw. */
  private fitBeforeRows(): void {
    const count = this.fitColumns();
    if (count === this.bytesPerRow) return;
    this.bytesPerRow = count;
    this.recalcSizing();
    this.drawColumnHeader();
    this.syncColsControl();
  }

  applyAutoFit(): void {
    const count = this.fitColumns();
    if (count !== this.bytesPerRow) this.setBytesPerRow(count, this.topByte());
  }

  private scheduleFit(): void {
    if (this.fitFrame !== 0 || !this.attached) return;
    this.fitFrame = requestAnimationFrame(() => {
      this.fitFrame = 0;
      if (!this.attached) return;
      const top = this.topByte();
      const before = this.virtualHeight;
      this.recalcSizing();
      if (this.virtualHeight !== before) this.scrollToTop(top);
      if (this.autoFit) this.applyAutoFit();
      this.update();
    });
  }

  setBytesPerRow(count: number, keepOffset?: number): void {
    if (!Number.isFinite(count)) return;
    const n = Math.max(1, Math.round(count));
    if (n === this.bytesPerRow) return;
    this.bytesPerRow = n;
    this.recalcSizing();
    this.drawColumnHeader();
    this.rebuildRows();
    if (keepOffset !== undefined) this.scrollToTop(keepOffset);
    else this.ensureVisible(this.cursor, false);
    updateStatus(this);
    this.syncColsControl();
  }

  private startGrip(event: MouseEvent): void {
    if (event.button !== 0) return;
    event.preventDefault();
    this.autoFit = false;
    this.syncColsControl();
    const x0 = event.clientX;
    const count0 = this.bytesPerRow;
    const top = this.topByte();
    const move = (e: MouseEvent) => {
      const count = Math.min(
        GRIP_MAX,
        Math.max(1, count0 + Math.round((e.clientX - x0) / BYTE_WIDTH)),
      );
      this.setBytesPerRow(count, top);
      this.syncColsControl();
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  }

  // Selection

  setSelection(anchor: number, cursor: number): void {
    this.selStart = Math.min(anchor, cursor);
    this.selEnd = Math.max(anchor, cursor);
    this.cursor = cursor;
    for (const row of this.rendered.values()) {
      for (const cell of row.querySelectorAll<HTMLElement>('[data-off]')) {
        const offset = Number(cell.dataset['off']);
        cell.classList.toggle('sel', offset >= this.selStart && offset <= this.selEnd);
        cell.classList.toggle('cur', offset === this.cursor);
      }
    }
    updateRegionInfo(this);
    updateInspector(this);
    updateStatus(this);
  }

  private moveTo(offset: number, extend: boolean): void {
    const target = Math.max(0, Math.min(Math.max(0, this.size - 1), offset));
    if (!extend) this.selAnchor = target;
    this.setSelection(this.selAnchor, target);
    this.ensureVisible(target, false);
  }

  private offsetFromPointer(event: MouseEvent): number {
    const cell = (event.target as HTMLElement | null)?.closest?.(
      '[data-off]',
    ) as HTMLElement | null;
    if (cell && this.rowsEl.contains(cell)) return Number(cell.dataset['off']);
    const rect = this.scroller.getBoundingClientRect();
    const y = Math.min(Math.max(event.clientY - rect.top, 0), Math.max(0, rect.height - 1));
    const first = this.firstRowFor(this.scroller.scrollTop);
    const row = Math.min(this.totalRows - 1, first + Math.floor(y / ROW_HEIGHT));
    const lastByte = Math.max(0, this.size - 1);
    if (event.clientY < rect.top) return Math.min(lastByte, row * this.bytesPerRow);
    return Math.min(lastByte, row * this.bytesPerRow + this.bytesPerRow - 1);
  }

  private wireGrid(): void {
    const scroller = this.scroller;
    scroller.addEventListener('scroll', () => {
      this.lastScrollTop = scroller.scrollTop;
      if (this.scrollFrame !== 0) return;
      this.scrollFrame = requestAnimationFrame(() => {
        this.scrollFrame = 0;
        this.update();
      });
    });
    // The rows' layer lies over the scroller: its wheel turns scroll the grid.
    this.rowsEl.addEventListener(
      'wheel',
      (event) => {
        if (event.ctrlKey) return;
        const unit =
          event.deltaMode === 1 ? ROW_HEIGHT : event.deltaMode === 2 ? scroller.clientHeight : 1;
        let dx = event.deltaX * unit;
        let dy = event.deltaY * unit;
        if (event.shiftKey && dx === 0) [dx, dy] = [dy, 0];
        scroller.scrollLeft += dx;
        scroller.scrollTop += dy;
        event.preventDefault();
      },
      { passive: false },
    );
    this.rowsEl.addEventListener('mousedown', (event) => {
      if (event.button !== 0) return;
      const cell = (event.target as HTMLElement).closest<HTMLElement>('[data-off]');
      if (!cell) return;
      event.preventDefault();
      scroller.focus();
      const offset = Number(cell.dataset['off']);
      if (!event.shiftKey) this.selAnchor = offset;
      this.setSelection(this.selAnchor, offset);
      this.dragging = true;
    });
    window.addEventListener('mousemove', this.onDragMove);
    this.grid.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      event.stopPropagation();
      openContextMenu(
        event.clientX,
        event.clientY,
        copyForms.map(({ form, label }) => ({ label, action: () => void this.copy(form) })),
      );
    });
    scroller.addEventListener('keydown', (event) => this.onKey(event));
  }

  private onKey(event: KeyboardEvent): void {
    const ctrl = event.ctrlKey || event.metaKey;
    const key = event.key;
    if (ctrl && !event.altKey && (key === 'c' || key === 'C')) {
      event.preventDefault();
      void this.copy('hex');
      return;
    }
    if (ctrl && !event.altKey && (key === 'g' || key === 'G')) {
      event.preventDefault();
      this.gotoInput.focus();
      this.gotoInput.select();
      return;
    }
    if (ctrl && !event.altKey && (key === 'f' || key === 'F')) {
      event.preventDefault();
      this.findInput.focus();
      this.findInput.select();
      return;
    }
    if (key === 'F3') {
      event.preventDefault();
      if (this.lastFind) void this.findNext();
      return;
    }
    const rowStart = this.cursor - (this.cursor % this.bytesPerRow);
    let target: number;
    switch (key) {
      case 'ArrowLeft':
        target = this.cursor - 1;
        break;
      case 'ArrowRight':
        target = this.cursor + 1;
        break;
      case 'ArrowUp':
        target = this.cursor - this.bytesPerRow;
        break;
      case 'ArrowDown':
        target = this.cursor + this.bytesPerRow;
        break;
      case 'PageUp':
        target = this.cursor - this.bytesPerRow * this.visibleRows();
        break;
      case 'PageDown':
        target = this.cursor + this.bytesPerRow * this.visibleRows();
        break;
      case 'Home':
        target = rowStart;
        break;
      case 'End':
        target = rowStart + this.bytesPerRow - 1;
        break;
      default:
        return;
    }
    event.preventDefault();
    this.moveTo(target, event.shiftKey);
  }

  // Go to, find, copy

  goTo(): void {
    const offset = parseGotoOffset(this.gotoInput.value, this.size);
    if (offset === null) return;
    this.jumpTo(offset, offset);
  }

  /**
   * Selects first…last and centres first: the view moves there before the
   * selection is drawn, so that the rows left behind are not redrawn, and the
   * data inspector waits for the bytes the new rows bring.
   */
  private jumpTo(first: number, last: number): void {
    this.jumping = true;
    this.ensureVisible(first, true);
    this.jumping = false;
    this.selAnchor = first;
    this.setSelection(first, last);
  }

  private showMessage(text: string): void {
    this.statusEl.textContent = text;
  }

  async findNext(): Promise<void> {
    const text = this.findInput.value.trim();
    const pattern = parseFindPattern(text);
    if (!pattern) return;
    this.lastFind = pattern;
    this.showMessage(`Searching for ${text}…`);
    let found: number | null | undefined;
    try {
      found = await this.findBytes(pattern, this.selStart + 1);
      if (found === null || found === undefined) found = await this.findBytes(pattern, 0);
    } catch (failure) {
      this.showMessage(
        `Search failed: ${failure instanceof Error ? failure.message : String(failure)}`,
      );
      return;
    }
    if (found === null || found === undefined) {
      this.showMessage(`Not found: ${text}`);
      return;
    }
    this.selAnchor = found;
    this.setSelection(found, Math.min(this.size - 1, found + pattern.length - 1));
    this.ensureVisible(found, false);
  }

  async copy(form: CopyForm): Promise<void> {
    const count = this.selEnd - this.selStart + 1;
    let bytes: Uint8Array;
    try {
      bytes = await this.source.read(this.selStart, Math.min(MAX_COPY, count));
    } catch (failure) {
      this.showMessage(
        `Nothing was copied: ${failure instanceof Error ? failure.message : String(failure)}`,
      );
      return;
    }
    await copyText(formatCopy(bytes, form));
    if (count > MAX_COPY) {
      this.showMessage(
        `Clipboard incomplete: only the first ${MAX_COPY.toLocaleString()} of ${count.toLocaleString()} selected bytes were copied.`,
      );
    }
  }
}
