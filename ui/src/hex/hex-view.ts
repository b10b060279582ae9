// The hex view: offset, bytes and text of a file of any size, drawn from a
// paged byte source, with the structure tree, the data inspector and the
// status line beside it. This file builds it and keeps its state: the byte
// count per row, the selection and the panes' widths. The row window
// (row-window.ts), the toolbar (hex-toolbar.ts), the pointer and keys
// (pointer-keys.ts) and go to and find (hex-find.ts) act on that state.
//
// The scroller holds nothing but an empty sizer that gives the scroll bars
// their range. The rows lie in a layer over it and are placed relative to the
// viewport, so no drawn element sits far from the origin: web views stop
// painting content placed millions of pixels down a scrolled area.

import '../styles/hex.css';
import type { Region } from '../model/report';
import { hexStartSettings } from '../settings/settings';
import { createEl } from '../widgets/dom';
import type { StreamingByteSource } from './byte-source';
import { jumpTo } from './hex-find';
import type { PeSectionRow, StructureMap } from './hex-helpers';
import {
  buildNav,
  updateInspector,
  updateRegionInfo,
  updateStatus,
  type PaneHost,
} from './hex-panes';
import { buildToolbar, syncColsControl } from './hex-toolbar';
import { dragTo, wireGrid } from './pointer-keys';
import {
  BYTE_WIDTH,
  drawColumnHeader,
  endHold,
  prefetchAround,
  readWindow,
  rebuildRows,
  recalcSizing,
  ROW_CHROME,
  ROW_HEIGHT,
  SCROLLBAR,
  scrollToTop,
  ensureVisible,
  topByte,
  updateRows,
} from './row-window';

const DEFAULT_BYTES_PER_ROW = 16;
const LEFT_DEFAULT = 220;
const RIGHT_DEFAULT = 290;
const LEFT_MIN = 140;
const RIGHT_MIN = 160;
const GRID_MIN = 220;
/** How long the first rows wait for the first bytes before they are drawn pending (ms). */
const FIRST_PAGE_WAIT = 250;
/** The first read: more than any first screen of rows shows. */
const FIRST_READ = 16_384;

export interface HexMap extends StructureMap {
  fileSize?: number;
}

export interface HexOptions {
  fileName?: string;
  sections: PeSectionRow[];
}

export type FindBytes = (pattern: Uint8Array, from: number) => Promise<number | null | undefined>;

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
  wanted: { start: number; end: number } = { start: 0, end: 0 };
  /** The back end's sentence once the file can't be read: it stands in place of the rows. */
  failure: string | null = null;
  readonly rendered = new Map<number, HTMLElement>();
  /** Rendered rows built before all their bytes were here. */
  readonly pendingRows = new Set<number>();
  /** Set while a go-to moves the view: its rows wait a moment for their bytes. */
  jumping = false;
  holdUntil = 0;
  holdTimer: ReturnType<typeof setTimeout> | null = null;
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
  main!: HTMLElement;
  private colhead!: HTMLElement;
  colheadInner!: HTMLElement;
  grid!: HTMLElement;
  scroller!: HTMLElement;
  sizer!: HTMLElement;
  rowsEl!: HTMLElement;
  rowsInner!: HTMLElement;
  loadingEl!: HTMLElement;
  failedEl!: HTMLElement;
  navEl!: HTMLElement;
  regionInfoEl!: HTMLElement;
  inspectorBody!: HTMLElement;
  statusEl!: HTMLElement;
  gotoInput!: HTMLInputElement;
  findInput!: HTMLInputElement;
  colsSel!: HTMLSelectElement;
  private endianBtn!: HTMLButtonElement;
  maxHeight: number | null = null;
  private firstPage: Promise<void> | null = null;
  everAttached = false;
  waitingForFirstPage = false;
  scrollFrame = 0;
  private fitFrame = 0;
  dragging = false;
  private resizeObserver: ResizeObserver | null = null;
  private readonly onWindowResize = () => this.scheduleFit();
  private readonly stopDrag = () => {
    this.dragging = false;
  };
  readonly onDragMove = (event: MouseEvent) => dragTo(this, event);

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
    this.firstPage = readWindow(this, 0, Math.min(this.size, FIRST_READ));
    this.applyPaneWidths();
    root.append(buildToolbar(this));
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
    drawColumnHeader(this);
    wireGrid(this);
    window.addEventListener('resize', this.onWindowResize);
    window.addEventListener('mouseup', this.stopDrag);
    if (typeof ResizeObserver !== 'undefined') {
      this.resizeObserver = new ResizeObserver(() => this.scheduleFit());
      this.resizeObserver.observe(this.main);
    }
    return root;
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

  get attached(): boolean {
    return !!this.root?.isConnected;
  }

  /** The inspector calls this on the next animation frame after putting the root into the page. */
  onAttached(): void {
    if (!this.attached) return;
    this.everAttached = true;
    recalcSizing(this);
    updateRegionInfo(this);
    updateInspector(this);
    updateStatus(this);
    const first = this.firstPage;
    if (first === null) {
      if (this.autoFit) this.applyAutoFit();
      updateRows(this);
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
      rebuildRows(this);
      updateInspector(this);
      updateStatus(this);
      if (this.win) prefetchAround(this, this.win.start, this.win.start + this.win.bytes.length);
    };
    const timer = setTimeout(draw, FIRST_PAGE_WAIT);
    void first.then(draw);
  }

  onShown(): void {
    if (!this.attached || this.waitingForFirstPage) return;
    recalcSizing(this);
    if (this.lastScrollTop !== 0 && this.scroller.scrollTop !== this.lastScrollTop)
      this.scroller.scrollTop = this.lastScrollTop;
    updateRows(this);
  }

  selectRange(start: number, length: number): void {
    const first = Math.max(0, Math.min(Math.max(0, this.size - 1), Math.floor(start)));
    const last = Math.max(first, Math.min(this.size - 1, first + Math.floor(length) - 1));
    jumpTo(this, first, last);
  }

  dispose(): void {
    endHold(this);
    window.removeEventListener('resize', this.onWindowResize);
    window.removeEventListener('mouseup', this.stopDrag);
    window.removeEventListener('mousemove', this.onDragMove);
    this.resizeObserver?.disconnect();
    this.resizeObserver = null;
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
    recalcSizing(this);
    drawColumnHeader(this);
    syncColsControl(this);
  }

  applyAutoFit(): void {
    const count = this.fitColumns();
    if (count !== this.bytesPerRow) this.setBytesPerRow(count, topByte(this));
  }

  private scheduleFit(): void {
    if (this.fitFrame !== 0 || !this.attached) return;
    this.fitFrame = requestAnimationFrame(() => {
      this.fitFrame = 0;
      if (!this.attached) return;
      const top = topByte(this);
      const before = this.virtualHeight;
      recalcSizing(this);
      if (this.virtualHeight !== before) scrollToTop(this, top);
      if (this.autoFit) this.applyAutoFit();
      updateRows(this);
    });
  }

  setBytesPerRow(count: number, keepOffset?: number): void {
    if (!Number.isFinite(count)) return;
    const n = Math.max(1, Math.round(count));
    if (n === this.bytesPerRow) return;
    this.bytesPerRow = n;
    recalcSizing(this);
    drawColumnHeader(this);
    rebuildRows(this);
    if (keepOffset !== undefined) scrollToTop(this, keepOffset);
    else ensureVisible(this, this.cursor, false);
    updateStatus(this);
    syncColsControl(this);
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

  byteAt(offset: number): number | undefined {
    const win = this.win;
    if (!win || offset < win.start || offset >= win.start + win.bytes.length) return undefined;
    return win.bytes[offset - win.start];
  }
}
