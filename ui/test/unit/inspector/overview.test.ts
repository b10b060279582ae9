import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Change, Report } from '../../../src/model/report';
import { resetSettingsCache } from '../../../src/settings/settings';
import {
  factDisplayValue,
  renderEvidence,
  renderOverview,
  type OverviewHost,
} from '../../../src/views/inspector/overview';

const change = (
  category: Change['category'],
  summary: string,
  extra: Partial<Change> = {},
): Change => ({
  category,
  certainty: 'certain',
  summary,
  evidence: [],
  ...extra,
});

function host(changes: Change[], extra: Partial<Report> = {}, showRoutine = true): OverviewHost {
  const report: Report = {
    file: { name: 'a.msi', size: 1 },
    kind: { id: 'msi', label: 'MSI', certainty: 'certain', evidence: [] },
    facts: [],
    changes,
    notes: [],
    tabs: [],
    payloads: [],
    ...extra,
  };
  return {
    report,
    path: '/a.msi',
    showRoutine,
    msiTables: () => ({ tabId: 'database', names: new Set(['File']) }),
    showTableRow: vi.fn<(t: string, r: string) => void>(),
    showBytes: vi.fn<(o: number, l: number) => void>(),
  };
}

function draw(view: OverviewHost): HTMLElement {
  const body = document.createElement('div');
  renderOverview(view, body);
  return body;
}

beforeEach(() => {
  localStorage.clear();
  resetSettingsCache();
});

describe('overview', () => {
  it('says so when no changes were read and shows every note on top', () => {
    const body = draw(host([], { notes: [{ level: 'info', title: 'Info note', evidence: [] }] }));
    expect(body.querySelector('.ov-summary')!.textContent).toBe('0 changes');
    expect(body.querySelector('.ov-empty')!.textContent).toBe(
      'No changes could be read from this file.',
    );
    expect(body.querySelector('.ov-notes')!.textContent).toContain('Info note');
    expect(Array.from(body.querySelectorAll('.ov-toolbar h2')).map((h) => h.textContent)).toEqual([
      'What it will do',
    ]);
  });

  it('hides routine changes until asked, counting only matching ones', () => {
    const view = host(
      [change('files', 'a.dll'), change('registry', 'HKLM\\x'), change('files', 'b.dll')],
      {},
      false,
    );
    const body = draw(view);
    expect(body.querySelector('.ov-empty')!.textContent).toBe('Only routine changes (hidden).');
    expect(body.querySelector('.ov-hidden')!.textContent).toBe(
      '3 routine file and registry changes hidden. Show them',
    );
    (body.querySelector('.ov-hidden button') as HTMLElement).click();
    expect(Array.from(body.querySelectorAll('.ov-group-title')).map((t) => t.textContent)).toEqual([
      'Files',
      'Registry',
    ]);
    expect(view.showRoutine).toBe(true);
  });

  it('collapses groups above 40 changes and pairs tagged variants', () => {
    const many = Array.from({ length: 41 }, (_, i) => change('service', `svc${i}`));
    const forty = Array.from({ length: 40 }, (_, i) => change('driver', `drv${i}`));
    const pair = [
      change('shortcut', 'Desk [x64]', { target: 't' }),
      change('shortcut', 'Desk [x86]', { target: 't' }),
      change('shortcut', 'Desk', { target: 't' }),
    ];
    const body = draw(host([...many, ...forty, ...pair]));
    const groups = Array.from(body.querySelectorAll('.ov-group'));
    expect(groups.map((g) => g.className)).toEqual([
      'ov-group notable collapsed',
      'ov-group notable',
      'ov-group',
    ]);
    const paired = body.querySelector('.ov-change.paired') as HTMLElement;
    expect(paired.dataset['n']).toBe('3');
    expect(paired.querySelector('.ov-pair-badge')!.textContent).toBe('×3');
    expect(Array.from(paired.querySelectorAll('.variant b')).map((b) => b.textContent)).toEqual([
      '[x64]',
      '[x86]',
      '#3',
    ]);
    expect(body.querySelector('.ov-summary')!.textContent).toBe(
      '84 changes · 81 that persist or open the PC',
    );
    expect(body.querySelector('.ov-headline')!.textContent).toBe(
      'Declares 41 services, 40 drivers',
    );
  });

  it('links evidence to rows and bytes', () => {
    const view = host([]);
    const row = renderEvidence(view, {
      source: 'File table',
      table: 'File',
      row: 'app.exe',
      offset: 0x3f0,
      length: 10000,
    });
    expect(row.textContent).toContain('0x3F0 (+10,000)');
    (
      Array.from(row.querySelectorAll('button')).find(
        (b) => b.textContent === 'Show row',
      ) as HTMLElement
    ).click();
    expect(view.showTableRow).toHaveBeenCalledWith('File', 'app.exe');
    (
      Array.from(row.querySelectorAll('button')).find(
        (b) => b.textContent === 'Show bytes',
      ) as HTMLElement
    ).click();
    expect(view.showBytes).toHaveBeenCalledWith(0x3f0, 4096);
    const bare = renderEvidence(view, { source: 's', table: 'Registry', offset: 1 });
    expect(Array.from(bare.querySelectorAll('button')).map((b) => b.textContent)).toEqual([
      'Show bytes',
    ]);
  });

  it('rewrites a platform fact without a platform', () => {
    expect(factDisplayValue('Platform; languages', ';1033')).toBe('Intel (not stated);1033');
    expect(factDisplayValue('Platform; languages', 'x64;1033')).toBe('x64;1033');
  });

  it('marks a condition that is off by default', () => {
    const body = draw(host([change('service', 's', { condition: 'Off by default' })]));
    expect(body.querySelector('.ov-change-line.off')!.textContent).toBe('When Off by default');
  });
});
