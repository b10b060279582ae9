// The view of one report: header with the signature pill, the tab strip and
// one tab at a time.

import { stampedHost, webHost, type HostApi } from '../../host/host-api';
import { list, type Block, type Payload, type Report, type Table } from '../../model/report';
import { listExportButton } from '../../report/export-button';
import type { ExportList } from '../../report/lists';
import { currentSettings, formatSize } from '../../settings/settings';
import { reportDisplayName, transformPaths } from '../../vocab/vocab';
import { copyText } from '../../widgets/clipboard';
import { createEl, iconEl } from '../../widgets/dom';
import { icons } from '../../widgets/icons';
import { showModal } from '../../widgets/modal';
import { setSafePreText, setSafeText, visibleText } from '../../widgets/safe-text';
import { createVirtualTable } from '../../widgets/virtual-table';
import type { View } from '../view';
import { renderDeploy } from './deploy-card';
import { canExtractAll, extractAllButton, isWindowsProgram, renderPayloads } from './embedded';
import { createHexView, type HexViewLike } from './hex-tab';
import { OptionsView } from './options-view';
import { renderOverview } from './overview';
import { copyButton, searchBar } from './widgets';

export interface InspectorCallbacks {
  stepIn(payload: Payload): void;
  compareWith?(button: HTMLElement): void;
  openSettings?(): void;
}

export interface PeSectionRow {
  name: string;
  virtualAddress: number;
  pointerToRawData: number;
  sizeOfRawData: number;
}

interface TabSpec {
  id: string;
  label: string;
  icon?: string;
  badge?: number;
}

let sigCardCounter = 0;

/** A table with its lists present (the back end leaves empty lists out). */
function tableOf(table: Table): Table {
  return { ...table, columns: list(table.columns), rows: list(table.rows) };
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);
const grouped = (n: number) => n.toLocaleString();

/** A number cell: "0x" and hex digits, or decimal; 0 when it does not read. */
export function cellNumber(text: string): number {
  const t = text.trim();
  const n = /^0x/i.test(t) ? parseInt(t.slice(2), 16) : /^\d+$/.test(t) ? Number(t) : NaN;
  return Number.isFinite(n) ? n : 0;
}

export function peSections(report: Report): PeSectionRow[] {
  for (const tab of list(report.tabs)) {
    for (const block of list(tab.blocks)) {
      if (block.type === 'table' && block.id === 'pe-sections') {
        return list(block.rows).map((row) => ({
          name: row[0] ?? '',
          virtualAddress: cellNumber(row[1] ?? ''),
          pointerToRawData: cellNumber(row[3] ?? ''),
          sizeOfRawData: cellNumber(row[4] ?? ''),
        }));
      }
    }
  }
  return [];
}

export class InspectorView implements View {
  readonly el: HTMLElement;
  readonly tabBar: HTMLElement;
  readonly body: HTMLElement;
  current = '';
  showRoutine: boolean;
  hasPeregrim = false;
  private peregrimPlaces: ((installed: boolean) => void)[] = [];
  private peregrimAnswered = false;
  private disposed = false;
  private hex: HexViewLike | null = null;
  private options: OptionsView | null = null;

  /** Every read of the report's file through it carries the report's stamp. */
  readonly host: HostApi;

  constructor(
    host: HostApi,
    readonly report: Report,
    readonly path: string,
    readonly cb: InspectorCallbacks,
  ) {
    this.host = stampedHost(host, report);
    this.showRoutine = currentSettings().showRoutine;
    this.el = createEl('div', 'insp');
    this.el.appendChild(this.buildHeader());
    this.tabBar = createEl('div', 'tab-bar');
    this.tabBar.setAttribute('role', 'tablist');
    this.tabBar.setAttribute('aria-label', 'Report sections');
    this.body = createEl('div', 'insp-body');
    this.el.append(this.tabBar, this.body);
    this.drawTabBar();
    this.showTab(this.firstTab());
    void this.host.peregrimInstalled().then(
      (installed) => this.companionAnswered(installed === true),
      () => this.companionAnswered(false),
    );
  }

  get title(): string {
    return reportDisplayName(this.report);
  }

  tabs(): TabSpec[] {
    const r = this.report;
    const tabsOut: TabSpec[] = [
      { id: 'x-overview', label: 'Overview', icon: icons.info, badge: list(r.changes).length },
    ];
    if (this.path !== '' && (r.kind.id === 'msi' || r.kind.id === 'inno'))
      tabsOut.push({ id: 'x-options', label: 'Options', icon: icons.gear });
    for (const tab of list(r.tabs)) {
      const spec: TabSpec = { id: tab.id, label: tab.title };
      if (typeof tab.count === 'number') spec.badge = tab.count;
      tabsOut.push(spec);
    }
    if (list(r.payloads).length > 0)
      tabsOut.push({
        id: 'x-embedded',
        label: 'Embedded',
        icon: icons.package,
        badge: list(r.payloads).length,
      });
    if (this.path !== '') tabsOut.push({ id: 'x-hex', label: 'Hex', icon: icons.hex });
    return tabsOut;
  }

  private firstTab(): string {
    const wanted = currentSettings().defaultTab;
    if (wanted === 'overview') return 'x-overview';
    if (wanted === 'payloads')
      return list(this.report.payloads).length > 0 ? 'x-embedded' : 'x-overview';
    return list(this.report.tabs).some((t) => t.id === wanted) ? wanted : 'x-overview';
  }

  // Header

  private buildHeader(): HTMLElement {
    const r = this.report;
    const header = createEl('div', 'overview-header');
    header.appendChild(
      iconEl(r.kind.id === 'unknown' ? icons.file : icons.package, 'overview-icon'),
    );
    const text = createEl('div', 'insp-head-text');
    const title = createEl('div', 'overview-title');
    setSafeText(title, this.title);
    title.title = visibleText(this.title);
    text.appendChild(title);
    const kind = createEl('div', 'insp-kind');
    kind.append(createEl('span', '', r.kind.label));
    if (r.kind.builtWith) kind.append(createEl('span', 'tag', r.kind.builtWith));
    kind.append(createEl('span', 'tag', formatSize(r.file.size)));
    const transforms = list(r.transforms);
    if (transforms.length > 0) {
      const tag = createEl(
        'span',
        'tag insp-transformed',
        transforms.length === 1 ? 'Transform applied' : `${transforms.length} transforms applied`,
      );
      tag.title = `Everything here describes the package with ${visibleText(transforms.map((t) => t.name).join(', '))} applied in memory. The files on disk are unchanged.`;
      kind.append(tag);
    }
    text.appendChild(kind);
    if (r.file.path) {
      const path = createEl('div', 'insp-path');
      setSafeText(path, r.file.path);
      path.title = visibleText(r.file.path);
      text.appendChild(path);
    }
    header.appendChild(text);
    if (this.cb.compareWith) {
      const compare = createEl('button', 'tbtn insp-compare');
      compare.type = 'button';
      compare.title =
        'Compare this installer with another version of it: what to act on, then what changed';
      compare.append(iconEl(icons.layers), createEl('span', '', 'Compare with…'));
      compare.addEventListener('click', () => this.cb.compareWith?.(compare));
      header.appendChild(compare);
    }
    if (this.path !== '' && list(r.tabs).some((t) => t.id === 'pe')) {
      const place = createEl('div', 'insp-peregrim');
      this.peregrimPlaces.push((installed) => {
        if (installed) place.appendChild(this.peregrimButton('Open in Peregrim'));
      });
      header.appendChild(place);
    }
    if (r.signature) header.appendChild(this.signaturePill());
    return header;
  }

  private signaturePill(): HTMLElement {
    const sig = this.report.signature!;
    const wrap = createEl('div', 'sig-wrap');
    const pill = createEl('div', `sig-pill ${sig.status}`);
    pill.tabIndex = 0;
    const texts: Record<string, string> = {
      valid: `Signed by ${sig.signer ?? 'unknown signer'}`,
      'not-signed': 'Not signed',
      invalid: 'Signature not accepted',
      unchecked: 'Signature not checked',
    };
    const label = createEl('span', 'sig-text');
    setSafeText(label, texts[sig.status] ?? sig.status);
    pill.append(iconEl(sig.status === 'valid' ? icons.shield : icons.warn), label);
    sigCardCounter += 1;
    const card = createEl('div', 'sig-card');
    card.id = `sig-card-${sigCardCounter}`;
    card.setAttribute('role', 'tooltip');
    pill.setAttribute('aria-describedby', card.id);
    card.appendChild(createEl('div', 'sig-card-status', sig.statusText));
    const rows: [string, string | null | undefined][] = [
      ['Signer', sig.signer],
      ['Issued by', sig.issuer],
      ['Timestamp', sig.timestamp],
    ];
    const present = rows.filter(
      (row): row is [string, string] => typeof row[1] === 'string' && row[1] !== '',
    );
    if (present.length > 0) {
      const grid = createEl('div', 'sig-card-rows');
      for (const [key, value] of present) {
        const v = createEl('span', 'mono');
        setSafeText(v, value);
        grid.append(createEl('span', 'sig-card-key', key), v);
      }
      card.appendChild(grid);
    }
    if (sig.status !== 'unchecked') {
      card.appendChild(
        createEl(
          'div',
          'sig-card-how',
          `Checked by Windows (WinVerifyTrust) on this PC, offline. ${sig.revocationChecked ? 'Revocation was checked.' : "Revocation wasn't checked."}`,
        ),
      );
    }
    const inside = list(this.report.payloads).filter(
      (p) => p.inspectable && !p.id.includes(':external:'),
    ).length;
    if (inside > 0) {
      const line = createEl('div', 'sig-card-how');
      const what = inside === 1 ? 'the file' : `any of the ${grouped(inside)} files`;
      const verb = inside === 1 ? 'it is' : 'each is';
      const link = createEl('button', 'banner-link', 'Embedded files');
      link.type = 'button';
      link.addEventListener('click', () => this.showTab('x-embedded'));
      line.append(
        `This covers the installer itself. Step into ${what} inside to see whether ${verb} signed, and by whom. `,
        link,
      );
      card.appendChild(line);
    }
    if (
      this.path !== '' &&
      list(this.report.tabs).some((t) => t.id === 'pe') &&
      sig.status !== 'not-signed'
    ) {
      const more = createEl('div', 'sig-card-more');
      card.appendChild(more);
      this.peregrimPlaces.push((installed) => {
        more.append(
          "Peregrim, our PE viewer, checks this signature byte by byte with its own engine, not Windows'. ",
        );
        if (installed) {
          const open = createEl('button', 'banner-link', 'Open in Peregrim');
          open.type = 'button';
          open.addEventListener('click', () => void this.openInPeregrim());
          more.append(open);
        } else more.append(this.getPeregrimLink('signature'));
      });
    }
    wrap.append(pill, card);
    return wrap;
  }

  private companionAnswered(installed: boolean): void {
    if (this.peregrimAnswered || this.disposed) return;
    this.peregrimAnswered = true;
    this.hasPeregrim = installed;
    for (const fill of this.peregrimPlaces) fill(installed);
    if (
      installed &&
      this.current === 'x-embedded' &&
      list(this.report.payloads).some(isWindowsProgram)
    )
      this.showTab('x-embedded');
  }

  peregrimButton(label: string, payload?: Payload): HTMLButtonElement {
    const button = createEl('button', 'tbtn');
    button.type = 'button';
    button.title = payload
      ? 'Open this file in Peregrim: its code, imports and a byte-level signature check'
      : 'Open this file in Peregrim, the PE viewer';
    button.append(iconEl(icons.window), createEl('span', '', label));
    button.addEventListener('click', () => void this.openInPeregrim(payload));
    return button;
  }

  getPeregrimLink(word: string): HTMLButtonElement {
    const link = createEl('button', 'banner-link', 'Get Peregrim ↗');
    link.type = 'button';
    link.addEventListener('click', () => {
      void this.host
        .openExternal(
          `https://${webHost}/go/tarnsight-peregrim?utm_content=${encodeURIComponent(word)}`,
        )
        .catch(() => undefined);
    });
    return link;
  }

  async openInPeregrim(payload?: Payload): Promise<void> {
    try {
      const base = payload
        ? payload.name
            .split(' · ')[0]!
            .replace(/\s*\(supporting file of .*\)$/s, '')
            .trim()
        : undefined;
      await this.host.openInPeregrim(this.path, payload?.id, base);
    } catch (failure) {
      showModal({
        title: "Couldn't open it in Peregrim",
        message: String(failure),
        buttons: [{ label: 'OK', kind: 'primary' }],
      });
    }
  }

  // Tabs

  private drawTabBar(): void {
    this.tabBar.replaceChildren();
    for (const spec of this.tabs()) {
      const tab = createEl('div', 'tab');
      tab.dataset['tab'] = spec.id;
      tab.setAttribute('role', 'tab');
      tab.setAttribute('aria-selected', 'false');
      tab.tabIndex = -1;
      if (spec.icon) tab.appendChild(iconEl(spec.icon, 'icon'));
      const label = createEl('span', 'tab-label');
      setSafeText(label, spec.label);
      tab.appendChild(label);
      if (spec.badge !== undefined && spec.badge > 0)
        tab.appendChild(createEl('span', 'badge', grouped(spec.badge)));
      tab.addEventListener('click', () => this.showTab(spec.id));
      tab.addEventListener('keydown', (event) => this.onTabKey(event, spec.id));
      this.tabBar.appendChild(tab);
    }
  }

  private onTabKey(event: KeyboardEvent, id: string): void {
    const ids = this.tabs().map((t) => t.id);
    const at = ids.indexOf(id);
    let next: string | undefined;
    switch (event.key) {
      case 'Enter':
      case ' ':
        next = id;
        break;
      case 'ArrowRight':
        next = ids[(at + 1) % ids.length];
        break;
      case 'ArrowLeft':
        next = ids[(at - 1 + ids.length) % ids.length];
        break;
      case 'Home':
        next = ids[0];
        break;
      case 'End':
        next = ids[ids.length - 1];
        break;
      default:
        return;
    }
    event.preventDefault();
    if (next === undefined) return;
    this.showTab(next);
    this.tabBar.querySelector<HTMLElement>(`.tab[data-tab="${CSS.escape(next)}"]`)?.focus();
  }

  private markCurrent(id: string): void {
    this.current = id;
    for (const tab of this.tabBar.querySelectorAll<HTMLElement>('.tab')) {
      const on = tab.dataset['tab'] === id;
      tab.classList.toggle('active', on);
      tab.setAttribute('aria-selected', String(on));
      tab.tabIndex = on ? 0 : -1;
    }
  }

  showTab(id: string): void {
    this.markCurrent(id);
    this.body.className = id === 'x-hex' ? 'insp-body fill hex-host' : 'insp-body';
    this.body.replaceChildren();
    this.body.scrollTop = 0;
    switch (id) {
      case 'x-overview':
        this.drawOverview();
        break;
      case 'x-options':
        this.options ??= new OptionsView(this.host, this.report, this.path);
        this.options.render(this.body);
        break;
      case 'x-embedded':
        this.drawEmbedded();
        break;
      case 'x-hex': {
        const hex = this.hexView();
        this.body.appendChild(hex.getRoot());
        requestAnimationFrame(() => {
          if (!this.disposed && this.current === 'x-hex') hex.onAttached();
        });
        break;
      }
      default: {
        const tab = list(this.report.tabs).find((t) => t.id === id);
        if (!tab) break;
        const blocks = list(tab.blocks);
        const only = blocks.length === 1 && blocks[0]!.type === 'table';
        if (only) this.body.classList.add('one-table');
        for (const block of blocks) this.body.appendChild(this.drawBlock(block, only));
      }
    }
    requestAnimationFrame(() => this.onShown());
  }

  private drawOverview(): void {
    renderOverview(this, this.body, renderDeploy(this));
  }

  private drawEmbedded(): void {
    renderPayloads(this, this.body);
  }

  stepIn(payload: Payload): void {
    this.cb.stepIn(payload);
  }

  // Blocks

  private drawBlock(block: Block, fill: boolean): HTMLElement {
    const el = createEl('div', 'blk');
    if (block.type === 'facts') {
      const head = createEl('div', 'blk-head');
      head.appendChild(createEl('h2', '', block.title));
      const table = createEl('table', 'info-table');
      for (const fact of list(block.facts)) {
        const row = table.insertRow();
        const label = row.insertCell();
        label.className = 'info-label';
        label.textContent = fact.label;
        const value = row.insertCell();
        value.className = 'v';
        setSafeText(value, fact.value);
        const sources = list(fact.evidence)
          .map((e) => e.source)
          .join('\n');
        if (sources) value.title = visibleText(sources);
      }
      el.append(head, table);
      return el;
    }
    if (block.type === 'text') {
      const head = createEl('div', 'blk-head');
      head.appendChild(createEl('h2', '', block.title));
      const copy = createEl('button', 'export-btn');
      copy.type = 'button';
      copy.append(iconEl(icons.copy), createEl('span', '', 'Copy'));
      copy.addEventListener('click', () => void copyText(block.body));
      head.appendChild(copy);
      const pre = createEl('pre', block.mono ? 'blk-text mono' : 'blk-text');
      setSafePreText(pre, block.body);
      el.append(head, pre);
      return el;
    }
    return this.drawTable(block, fill, el);
  }

  private exportList(table: Table): () => ExportList<string[]> {
    return () => ({
      name: table.id,
      fileBase: this.report.file.name,
      columns: table.columns.map((c, i) => ({ header: c.name, value: (row: string[]) => row[i] })),
      rows: table.rows,
      meta: { file: this.report.file.name, table: table.title },
    });
  }

  private saver() {
    return (name: string, text: string) => this.host.saveTextFile(name, text);
  }

  private drawTable(given: Table, fill: boolean, el: HTMLElement): HTMLElement {
    const table = tableOf(given);
    el.className = 'blk blk-table';
    const head = createEl('div', 'panel-header');
    head.appendChild(createEl('h2', '', table.title));
    const count = createEl('span', 'blk-count');
    head.appendChild(count);
    const tools = createEl('div', 'panel-tools');
    head.appendChild(tools);
    el.appendChild(head);
    const offsets = table.rowOffsets ?? null;
    let onRowClick: ((row: string[], index: number) => void) | undefined;
    if (table.id === 'msi-tables' && this.path !== '') {
      onRowClick = (row) => this.openRawTable(row[0] ?? '', '', this.current);
    } else if (offsets && this.path !== '') {
      onRowClick = (_row, index) => {
        const offset = offsets[index];
        if (typeof offset === 'number') this.showBytes(offset, 16);
      };
    }
    const options: Parameters<typeof createVirtualTable>[0] = {
      columns: table.columns,
      rows: table.rows,
      fill,
    };
    if (onRowClick) options.onRowClick = onRowClick;
    if (typeof table.totalRows === 'number' && table.totalRows > table.rows.length) {
      options.footer = `Showing the first ${grouped(table.rows.length)} of ${grouped(table.totalRows)} rows.`;
    }
    const vt = createVirtualTable(options);
    const updateCount = () => {
      const n = vt.visibleCount();
      count.textContent = `${grouped(n)} ${plural(n, 'row', 'rows')}`;
    };
    if (table.rows.length > 8) {
      tools.appendChild(
        searchBar('Filter rows…', (text) => {
          vt.filter(text);
          updateCount();
        }),
      );
    }
    if (table.id === 'msi-files' && table.rows.length > 0 && canExtractAll(this))
      tools.appendChild(extractAllButton(this));
    tools.appendChild(listExportButton(this.exportList(table), this.saver()));
    updateCount();
    el.appendChild(vt.el);
    if (table.id === 'msi-tables' && this.path !== '')
      el.appendChild(
        createEl('p', 'blk-note', 'Click a table to see every row exactly as stored.'),
      );
    else if (offsets && this.path !== '')
      el.appendChild(createEl('p', 'blk-note', 'Click a row to see its bytes.'));
    if (table.note && table.id !== 'msi-tables') {
      const note = createEl('p', 'blk-note');
      setSafeText(note, table.note);
      el.appendChild(note);
    }
    return el;
  }

  // Raw MSI tables

  msiTables(): { tabId: string; names: Set<string> } | null {
    for (const tab of list(this.report.tabs)) {
      for (const block of list(tab.blocks)) {
        if (block.type === 'table' && block.id === 'msi-tables') {
          return { tabId: tab.id, names: new Set(list(block.rows).map((r) => r[0] ?? '')) };
        }
      }
    }
    return null;
  }

  showTableRow(table: string, rowKey: string): void {
    const tables = this.msiTables();
    if (!tables) return;
    const back = this.current;
    this.markCurrent(tables.tabId);
    this.openRawTable(table, rowKey, back);
  }

  private backLabel(target: string): string {
    if (target === this.current) return 'Tables';
    if (target === 'x-overview') return 'Overview';
    const tab = list(this.report.tabs).find((t) => t.id === target);
    return tab ? tab.title : 'Back';
  }

  openRawTable(name: string, filter = '', backTarget = this.current): void {
    const target = backTarget !== this.current ? backTarget : this.current;
    this.body.className = 'insp-body fill';
    this.body.replaceChildren();
    const head = createEl('div', 'raw-head');
    const back = createEl('button', 'tbtn');
    back.type = 'button';
    back.append(iconEl(icons.back), createEl('span', '', this.backLabel(target)));
    back.addEventListener('click', () => this.showTab(target));
    const heading = createEl('h2');
    setSafeText(heading, name);
    head.append(back, heading);
    const wrap = createEl('div', 'raw-wrap');
    wrap.appendChild(createEl('div', 'loading-hint', 'Reading the table…'));
    this.body.append(head, wrap);
    void this.host.msiTable(this.path, name, transformPaths(this.report)).then(
      (answer) => {
        if (!wrap.isConnected) return;
        const table = tableOf(answer);
        const total = table.rows.length;
        const vt = createVirtualTable({ columns: table.columns, rows: table.rows, fill: true });
        const count = createEl('span', 'blk-count');
        const update = () =>
          (count.textContent = `${grouped(vt.visibleCount())} of ${grouped(total)} rows`);
        if (filter !== '') vt.filter(filter);
        update();
        head.append(
          count,
          searchBar(
            'Filter rows…',
            (text) => {
              vt.filter(text);
              update();
            },
            filter,
          ),
          listExportButton(this.exportList(table), this.saver()),
        );
        wrap.replaceChildren(vt.el);
        if (table.note) {
          const note = createEl('p', 'blk-note');
          setSafeText(note, table.note);
          wrap.appendChild(note);
        }
        requestAnimationFrame(() => vt.refresh());
      },
      (failure: unknown) => {
        if (!wrap.isConnected) return;
        wrap.replaceChildren(
          createEl('div', 'error-banner', `Could not read the table: ${String(failure)}`),
        );
      },
    );
  }

  /** The hex view, made on the first visit of the Hex tab and kept. */
  private hexView(): HexViewLike {
    if (this.hex) return this.hex;
    const path = this.path;
    this.hex = createHexView({
      size: this.report.file.size,
      fileName: this.report.file.name,
      regions: list(this.report.regions),
      sections: peSections(this.report),
      read: (offset, length) => this.host.readRange(path, offset, length),
      findBytes: (pattern, start) => this.host.findBytes(path, pattern, start),
    });
    return this.hex;
  }

  showBytes(offset: number, length = 1): void {
    if (this.path === '') return;
    this.showTab('x-hex');
    const hex = this.hexView();
    requestAnimationFrame(() => {
      if (!this.disposed) hex.selectRange(offset, Math.max(1, length));
    });
  }

  onShown(): void {
    if (this.current === 'x-hex') {
      this.hex?.onShown();
      return;
    }
    for (const scroller of this.body.querySelectorAll('.vt-scroll'))
      scroller.dispatchEvent(new Event('scroll'));
  }

  dispose(): void {
    this.disposed = true;
    this.hex?.dispose();
  }
}

export { copyButton };
