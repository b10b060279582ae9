// The folder scan: one row per installer as the back end reads them, a banner
// about VBScript custom actions and MSIs not read, filter chips, and the CSV.

import '../../styles/scan.css';
import type { HostApi } from '../../host/host-api';
import type { ScanRow, ScanSummary } from '../../model/report';
import { formatSize } from '../../settings/settings';
import { createEl, iconEl } from '../../widgets/dom';
import { icons } from '../../widgets/icons';
import { setSafeText } from '../../widgets/safe-text';
import { createVirtualTable, type VirtualTable } from '../../widgets/virtual-table';
import { searchBar } from '../inspector/widgets';
import type { View } from '../view';
import {
  finalStatus,
  ROW_BATCH_MS,
  rowMatchesFilter,
  runningStatus,
  SCAN_COLUMNS,
  SCAN_FILTERS,
  scanBanner,
  scanCsv,
  scanCsvFileName,
  scanTableCells,
  scanTitle,
  type ScanFilter,
} from './scan-logic';

export { scanTitle } from './scan-logic';

export interface ScanCallbacks {
  open(path: string, name: string, size: number): void;
  again(): void;
}

const FOLDER_COLUMN = SCAN_COLUMNS.length - 1;
const collator = new Intl.Collator(undefined);

export class ScanView implements View {
  readonly el: HTMLElement;
  rows: ScanRow[] = [];
  summary: ScanSummary | null = null;
  /** The scan this view runs; "Stop" and closing cancel exactly this one. */
  scanId: number | undefined;
  only: ScanFilter = 'all';
  query = '';
  pending = false;
  table: VirtualTable | null = null;
  private batchTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly status: HTMLElement;
  private readonly banner: HTMLElement;
  private readonly tools: HTMLElement;
  private readonly chips: HTMLElement;
  private readonly tableHost: HTMLElement;
  private readonly stopBtn: HTMLButtonElement;
  private readonly exportBtn: HTMLButtonElement;
  private stopping = false;

  constructor(
    readonly host: HostApi,
    readonly root: string,
    readonly cb: ScanCallbacks,
  ) {
    this.el = createEl('div', 'insp scan');
    const head = createEl('div', 'scan-header');
    head.appendChild(iconEl(icons.folder, 'scan-icon'));
    const text = createEl('div', 'scan-head-text');
    text.appendChild(createEl('div', 'scan-title', 'Folder scan'));
    const rootEl = createEl('div', 'insp-path scan-root');
    setSafeText(rootEl, root);
    this.status = createEl('div', 'scan-status', runningStatus(0));
    this.status.setAttribute('role', 'status');
    text.append(rootEl, this.status);
    const actions = createEl('div', 'scan-actions');
    this.stopBtn = this.button('Stop', icons.close, () => this.stop());
    this.exportBtn = this.button('Export CSV', icons.save, () => this.exportCsv());
    this.exportBtn.disabled = true;
    actions.append(
      this.stopBtn,
      this.exportBtn,
      this.button('Scan again', icons.reset, () => this.cb.again()),
    );
    head.append(text, actions);

    this.banner = createEl('div', 'scan-banner');
    this.banner.hidden = true;
    this.tools = createEl('div', 'scan-tools');
    this.chips = createEl('div', 'scan-chips');
    this.tools.append(
      this.chips,
      searchBar('Filter installers…', (value) => {
        this.query = value;
        this.renderTable();
      }),
    );
    this.tableHost = createEl('div', 'scan-table');
    this.el.append(head, this.banner, this.tools, this.tableHost);
    this.renderBanner();
    this.renderChips();
  }

  get title(): string {
    return scanTitle(this.root);
  }

  private button(label: string, icon: string, action: () => void): HTMLButtonElement {
    const button = createEl('button', 'tbtn');
    button.type = 'button';
    button.append(iconEl(icon), createEl('span', 'tbtn-label', label));
    button.addEventListener('click', action);
    return button;
  }

  private setLabel(button: HTMLButtonElement, label: string): void {
    const caption = button.querySelector('.tbtn-label');
    if (caption) caption.textContent = label;
  }

  add(row: ScanRow): void {
    if (this.summary) return;
    this.rows.push(row);
    this.status.textContent = runningStatus(this.rows.length);
    if (this.pending) return;
    this.pending = true;
    this.batchTimer = setTimeout(() => {
      this.batchTimer = null;
      this.pending = false;
      this.redraw();
    }, ROW_BATCH_MS);
  }

  finish(summary: ScanSummary): void {
    this.endBatch();
    this.summary = summary;
    this.rows.sort((a, b) => collator.compare(a.path, b.path));
    this.status.textContent = finalStatus(summary);
    this.stopBtn.hidden = true;
    this.exportBtn.disabled = this.rows.length === 0;
    this.redraw();
  }

  fail(message: string): void {
    this.endBatch();
    this.summary = {
      root: this.root,
      files: 0,
      scanned: 0,
      vbscriptPackages: 0,
      vbscriptActions: 0,
      embeddedMsis: 0,
      embeddedUnread: 0,
      embeddedUnreadFiles: 0,
      errors: 0,
      cancelled: false,
      millis: 0,
    };
    this.status.textContent = "The scan couldn't run.";
    this.stopBtn.hidden = true;
    this.exportBtn.disabled = true;
    this.banner.replaceChildren();
    this.banner.className = 'scan-banner warn';
    this.banner.hidden = false;
    this.banner.appendChild(iconEl(icons.warn, 'scan-banner-icon'));
    const text = createEl('div', 'scan-banner-text');
    text.appendChild(createEl('div', 'scan-banner-title', "The scan couldn't run"));
    const detail = createEl('div', 'scan-banner-detail');
    setSafeText(detail, message);
    text.appendChild(detail);
    this.banner.appendChild(text);
    this.tools.hidden = true;
    this.tableHost.replaceChildren();
    this.table = null;
  }

  private endBatch(): void {
    if (this.batchTimer !== null) clearTimeout(this.batchTimer);
    this.batchTimer = null;
    this.pending = false;
  }

  private redraw(): void {
    this.renderBanner();
    this.renderChips();
    this.renderTable();
  }

  private stop(): void {
    if (this.stopping || this.summary) return;
    this.stopping = true;
    this.stopBtn.disabled = true;
    this.setLabel(this.stopBtn, 'Stopping…');
    void this.host.cancelScan(this.scanId);
  }

  renderBanner(): void {
    const banner = scanBanner(this.rows, this.summary !== null);
    this.banner.replaceChildren();
    if (!banner) {
      this.banner.hidden = true;
      this.banner.className = 'scan-banner';
      return;
    }
    this.banner.hidden = false;
    this.banner.className = `scan-banner ${banner.level}`;
    this.banner.appendChild(
      iconEl(banner.level === 'warn' ? icons.warn : icons.info, 'scan-banner-icon'),
    );
    const text = createEl('div', 'scan-banner-text');
    text.appendChild(createEl('div', 'scan-banner-title', banner.title));
    for (const line of banner.details)
      text.appendChild(createEl('div', 'scan-banner-detail', line));
    this.banner.appendChild(text);
  }

  renderChips(): void {
    this.chips.replaceChildren();
    for (const filter of SCAN_FILTERS) {
      const count =
        filter.id === 'all' ? 0 : this.rows.filter((r) => rowMatchesFilter(r, filter.id)).length;
      const label =
        filter.id === 'all' ? filter.label : `${filter.label} ${count.toLocaleString()}`;
      const chip = createEl('button', 'scan-chip', label);
      chip.type = 'button';
      chip.dataset['filter'] = filter.id;
      if (filter.id === this.only) chip.classList.add('on');
      if (filter.id !== 'all' && count === 0) chip.classList.add('zero');
      chip.setAttribute('aria-pressed', String(filter.id === this.only));
      chip.addEventListener('click', () => {
        this.only = filter.id;
        for (const other of this.chips.children) {
          const on = other === chip;
          other.classList.toggle('on', on);
          other.setAttribute('aria-pressed', String(on));
        }
        this.renderTable();
      });
      this.chips.appendChild(chip);
    }
  }

  visible(): ScanRow[] {
    const needle = this.query.trim().toLowerCase();
    return this.rows.filter((row) => {
      if (!rowMatchesFilter(row, this.only)) return false;
      if (needle === '') return true;
      return [row.name, row.product, row.publisher, row.signer, row.kindLabel, row.path].some(
        (field) => typeof field === 'string' && field.toLowerCase().includes(needle),
      );
    });
  }

  renderTable(): void {
    if (this.summary === null && this.rows.length === 0) return;
    const shown = this.visible();
    const cells = shown.map((row) => scanTableCells(row, this.root));
    const withFolder = this.rows.some(
      (row) => scanTableCells(row, this.root)[FOLDER_COLUMN] !== '.',
    );
    const columns = withFolder ? [...SCAN_COLUMNS] : SCAN_COLUMNS.slice(0, FOLDER_COLUMN);
    const rows = withFolder ? cells : cells.map((c) => c.slice(0, FOLDER_COLUMN));
    const size = shown.reduce((sum, row) => sum + row.size, 0);
    const options: Parameters<typeof createVirtualTable>[0] = {
      columns,
      rows,
      fill: true,
      emptyText:
        this.rows.length > 0 ? 'No installers match this filter.' : 'No installers in this folder.',
      cellClass: (index, column) => (column === 1 && shown[index]?.error ? 'bad' : ''),
      onRowClick: (_cells, index) => {
        const row = shown[index];
        if (row) this.cb.open(row.path, row.name, row.size);
      },
    };
    if (shown.length > 0) {
      options.footer = `${shown.length} of ${this.rows.length} shown · click a row to open its report · ${formatSize(size)}`;
    }
    this.table = createVirtualTable(options);
    this.tableHost.replaceChildren(this.table.el);
  }

  csv(): string {
    return scanCsv(this.rows);
  }

  exportCsv(): void {
    void this.host.saveTextFile(scanCsvFileName(this.title), this.csv()).then((saved) => {
      if (saved) this.setLabel(this.exportBtn, 'Saved');
    });
  }

  dispose(): void {
    this.endBatch();
    if (!this.summary) {
      void this.host.cancelScan(this.scanId).catch(() => undefined);
    }
  }

  onShown(): void {
    this.table?.refresh();
  }
}
