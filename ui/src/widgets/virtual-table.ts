// A table that keeps only the rows in and near view as elements.

import type { Column } from '../model/report';
import { attachColumnResize } from './column-resize';
import { installOverflowTooltip } from './overflow-tooltip';
import { setSafeText } from './safe-text';

export const ROW_HEIGHT = 26;
export const HEADER_HEIGHT = 28;
const GAP = 12;
const SIDES = 20;
const OVERSCAN = 12;
const ASSUMED_HEIGHT = 600;

export interface VirtualTableOptions {
  columns: Column[];
  rows: string[][];
  fill?: boolean;
  footer?: string;
  emptyText?: string;
  cellClass?: (row: number, column: number) => string;
  onRowClick?: (row: string[], index: number) => void;
}

export interface VirtualTable {
  el: HTMLElement;
  filter(text: string): void;
  visibleCount(): number;
  refresh(): void;
}

export function trackOf(kind: string): string {
  switch (kind) {
    case 'number':
      return 'minmax(64px, 110px)';
    case 'path':
      return 'minmax(220px, 3fr)';
    case 'mono':
      return 'minmax(110px, 1.6fr)';
    default:
      return 'minmax(110px, 2fr)';
  }
}

/** The least width of a track list: each token's leading number (100 without one), gaps and sides. */
export function minimumWidth(tracks: string): number {
  const tokens = tracks.match(/minmax\([^)]*\)|\S+/g) ?? [];
  let sum = 0;
  for (const token of tokens) {
    const n = parseFloat(token.replace(/^minmax\(/, ''));
    sum += Number.isFinite(n) && n !== 0 ? n : 100;
  }
  return Math.round(sum + GAP * Math.max(0, tokens.length - 1) + SIDES);
}

/** The leading decimal number of a cell, 0 when there is none. */
export function numberKey(text: string): number {
  const n = parseFloat(text);
  return Number.isFinite(n) ? n : 0;
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

export function createVirtualTable(options: VirtualTableOptions): VirtualTable {
  installOverflowTooltip(document);
  const { columns, rows } = options;
  const root = document.createElement('div');
  root.className = options.fill ? 'vt fill' : 'vt';
  const scroll = document.createElement('div');
  scroll.className = 'vt-scroll';
  const header = document.createElement('div');
  header.className = 'vt-header';
  const body = document.createElement('div');
  body.className = 'vt-body';
  const rowsEl = document.createElement('div');
  rowsEl.className = 'vt-rows';
  body.appendChild(rowsEl);
  scroll.append(header, body);
  root.appendChild(scroll);
  const tracks = columns.map((c) => trackOf(c.kind));
  root.style.setProperty('--vt-cols', tracks.join(' '));

  const applyMinWidth = () => {
    const current = root.style.getPropertyValue('--vt-cols') || tracks.join(' ');
    const width = `${minimumWidth(current)}px`;
    header.style.minWidth = width;
    body.style.minWidth = width;
  };
  applyMinWidth();

  let order = rows.map((_, i) => i);
  let view = order;
  let filterText = '';
  let sorted = -1;
  let descending = false;
  let lastFirst = -1;
  let lastEnd = -1;

  const headerCells = columns.map((column, index) => {
    const cell = document.createElement('div');
    cell.className = column.kind === 'number' ? 'vt-h c-number' : 'vt-h';
    cell.title = `Sort by ${column.name}`;
    const label = document.createElement('span');
    label.className = 'vt-h-label';
    label.textContent = column.name;
    cell.appendChild(label);
    cell.addEventListener('click', () => sortBy(index));
    header.appendChild(cell);
    return cell;
  });
  attachColumnResize(header, {
    scope: root,
    varName: '--vt-cols',
    defaults: tracks,
    spring: columns.length - 1,
    id: `vt:${columns.map((c) => c.name).join('|')}`,
  });
  applyMinWidth();
  new MutationObserver(applyMinWidth).observe(root, {
    attributes: true,
    attributeFilter: ['style'],
  });

  const empty = document.createElement('div');
  empty.className = 'vt-empty';
  if (options.footer !== undefined) {
    const foot = document.createElement('div');
    foot.className = 'vt-foot';
    foot.textContent = options.footer;
    root.appendChild(foot);
  }

  const render = (force: boolean) => {
    const top = Math.max(0, scroll.scrollTop - HEADER_HEIGHT);
    const height = scroll.clientHeight || ASSUMED_HEIGHT;
    const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
    const end = Math.min(view.length, Math.ceil((top + height) / ROW_HEIGHT) + OVERSCAN);
    if (!force && first === lastFirst && end === lastEnd) return;
    lastFirst = first;
    lastEnd = end;
    rowsEl.style.transform = `translateY(${first * ROW_HEIGHT}px)`;
    const fragment = document.createDocumentFragment();
    for (let at = first; at < end; at += 1) {
      const index = view[at]!;
      const cells = rows[index] ?? [];
      const row = document.createElement('div');
      let cls = 'vt-row';
      if (at % 2 === 1) cls += ' even';
      if (options.onRowClick) cls += ' clickable';
      row.className = cls;
      columns.forEach((column, c) => {
        const cell = document.createElement('div');
        const extra = options.cellClass?.(index, c) ?? '';
        cell.className = extra ? `c-${column.kind} ${extra}` : `c-${column.kind}`;
        setSafeText(cell, cells[c] ?? '');
        row.appendChild(cell);
      });
      if (options.onRowClick) {
        const click = options.onRowClick;
        row.addEventListener('click', () => click(cells, index));
      }
      fragment.appendChild(row);
    }
    rowsEl.replaceChildren(fragment);
  };

  const applyFilter = () => {
    if (filterText === '') view = order;
    else {
      const needle = filterText.toLowerCase();
      view = order.filter((i) =>
        (rows[i] ?? []).some((cell) => (cell ?? '').toLowerCase().includes(needle)),
      );
    }
    body.style.height = `${view.length * ROW_HEIGHT}px`;
    if (view.length === 0) {
      empty.textContent =
        rows.length > 0 ? 'No rows match the filter.' : (options.emptyText ?? 'No rows.');
      scroll.appendChild(empty);
    } else empty.remove();
    render(true);
  };

  const sortBy = (column: number) => {
    if (sorted === column) descending = !descending;
    else {
      sorted = column;
      descending = false;
    }
    headerCells.forEach((cell, i) => cell.classList.toggle('sorted', i === column));
    const kind = columns[column]?.kind;
    const cell = (i: number) => rows[i]?.[column] ?? '';
    const compare =
      kind === 'number'
        ? (a: number, b: number) => numberKey(cell(a)) - numberKey(cell(b))
        : (a: number, b: number) => collator.compare(cell(a), cell(b));
    order = rows.map((_, i) => i).sort((a, b) => (descending ? compare(b, a) : compare(a, b)));
    applyFilter();
  };

  applyFilter();
  scroll.addEventListener('scroll', () => render(false));
  if (typeof ResizeObserver !== 'undefined')
    new ResizeObserver(() => render(false)).observe(scroll);

  return {
    el: root,
    filter(text: string) {
      filterText = text.trim();
      scroll.scrollTop = 0;
      applyFilter();
    },
    visibleCount: () => view.length,
    refresh: () => render(true),
  };
}
