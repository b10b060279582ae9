import { beforeEach, describe, expect, it } from 'vitest';
import type { Column } from '../../../src/model/report';
import { createVirtualTable, minimumWidth, numberKey } from '../../../src/widgets/virtual-table';

const columns: Column[] = [
  { name: 'Name', kind: 'text' },
  { name: 'Size', kind: 'number' },
];

beforeEach(() => document.body.replaceChildren());

const shown = (el: HTMLElement) =>
  Array.from(el.querySelectorAll('.vt-row')).map((r) => r.firstElementChild!.textContent);

describe('virtual table', () => {
  it('renders the assumed 600 px while it measures nothing', () => {
    const rows = Array.from({ length: 10000 }, (_, i) => [`file${i}`, String(i)]);
    const table = createVirtualTable({ columns, rows });
    document.body.appendChild(table.el);
    expect(table.visibleCount()).toBe(10000);
    expect(table.el.querySelectorAll('.vt-row')).toHaveLength(Math.ceil(600 / 26) + 12);
    expect((table.el.querySelector('.vt-body') as HTMLElement).style.height).toBe(
      `${10000 * 26}px`,
    );
    expect(table.el.querySelectorAll('.vt-row.even')[0]).toBe(
      table.el.querySelectorAll('.vt-row')[1],
    );
  });

  it('sorts stably: ascending, descending, ascending', () => {
    const rows = [
      ['b', '12 KB'],
      ['a', '-'],
      ['B', '3'],
      ['a2', ''],
      ['a10', '12'],
    ];
    const table = createVirtualTable({ columns, rows });
    const [name, size] = Array.from(table.el.querySelectorAll<HTMLElement>('.vt-h'));
    name!.click();
    expect(shown(table.el)).toEqual(['a', 'a2', 'a10', 'b', 'B']);
    name!.click();
    expect(shown(table.el)).toEqual(['b', 'B', 'a10', 'a2', 'a']);
    name!.click();
    expect(shown(table.el)).toEqual(['a', 'a2', 'a10', 'b', 'B']);
    size!.click();
    expect(shown(table.el)).toEqual(['a', 'a2', 'B', 'b', 'a10']);
    expect(name!.classList.contains('sorted')).toBe(false);
    expect(size!.classList.contains('sorted')).toBe(true);
  });

  it('filters, counts and says why nothing shows', () => {
    const table = createVirtualTable({
      columns,
      rows: [
        ['Alpha', '1'],
        ['beta', '2'],
      ],
    });
    table.filter('  ALP ');
    expect(table.visibleCount()).toBe(1);
    table.filter('zzz');
    expect(table.el.querySelector('.vt-empty')!.textContent).toBe('No rows match the filter.');
    table.filter('   ');
    expect(table.visibleCount()).toBe(2);
    expect(table.el.querySelector('.vt-empty')).toBeNull();
    const empty = createVirtualTable({ columns, rows: [] });
    expect(empty.el.querySelector('.vt-empty')!.textContent).toBe('No rows.');
    expect(
      createVirtualTable({ columns, rows: [], emptyText: 'Nothing here.' }).el.textContent,
    ).toContain('Nothing here.');
  });

  it('reports row clicks with the row index in the given rows', () => {
    const clicked: [string[], number][] = [];
    const table = createVirtualTable({
      columns,
      rows: [
        ['b', '1'],
        ['a', '2'],
      ],
      onRowClick: (r, i) => clicked.push([r, i]),
    });
    table.el.querySelector<HTMLElement>('.vt-h')!.click();
    table.el.querySelector<HTMLElement>('.vt-row')!.click();
    expect(clicked).toEqual([[['a', '2'], 1]]);
    expect(table.el.querySelector('.vt-row')!.className).toBe('vt-row clickable');
  });

  it('computes keys and widths as the tracks say', () => {
    expect(numberKey(' 12 KB')).toBe(12);
    expect(numberKey('-')).toBe(0);
    expect(numberKey('0x10')).toBe(0);
    expect(minimumWidth('minmax(110px, 2fr) minmax(64px, 110px)')).toBe(110 + 64 + 12 + 20);
    expect(minimumWidth('240px auto')).toBe(240 + 100 + 12 + 20);
  });
});
