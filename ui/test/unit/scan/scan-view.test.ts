import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ScanSummary } from '../../../src/model/report';
import { resetSettingsCache } from '../../../src/settings/settings';
import { ScanView } from '../../../src/views/scan/scan-view';
import { fakeHost, flush } from '../fake-host';
import { scanRow } from './rows';

const done = (extra: Partial<ScanSummary> = {}): ScanSummary => ({
  root: '/r',
  files: 3,
  scanned: 3,
  vbscriptPackages: 0,
  vbscriptActions: 0,
  embeddedMsis: 0,
  embeddedUnread: 0,
  embeddedUnreadFiles: 0,
  errors: 0,
  cancelled: false,
  millis: 2500,
  ...extra,
});

function make(host = fakeHost()) {
  const cb = { open: vi.fn(), again: vi.fn() };
  const view = new ScanView(host, '/r', cb);
  view.scanId = 7;
  document.body.replaceChildren(view.el);
  return { view, cb, host };
}

const text = (view: ScanView, selector: string) =>
  view.el.querySelector(selector)?.textContent ?? null;
const button = (view: ScanView, label: string) =>
  [...view.el.querySelectorAll<HTMLButtonElement>('.scan-actions button')].find(
    (b) => b.textContent === label,
  )!;
const headers = (view: ScanView) =>
  [...view.el.querySelectorAll('.vt-h')].map((h) => h.textContent);

beforeEach(() => {
  localStorage.clear();
  resetSettingsCache();
});
afterEach(() => vi.useRealTimers());

describe('ScanView', () => {
  it('batches the table, then sorts and ends with the summary', () => {
    vi.useFakeTimers();
    const { view } = make();
    expect(text(view, '.scan-status')).toBe('Looking for installers…');
    expect(view.el.querySelector('.scan-banner')!.hasAttribute('hidden')).toBe(true);
    view.add(scanRow('/r/b.msi'));
    view.add(scanRow('/r/a.msi', { vbscript: 1 }));
    expect(text(view, '.scan-status')).toBe('2 installers read…');
    expect(view.el.querySelector('.vt')).toBeNull();
    vi.advanceTimersByTime(199);
    expect(view.el.querySelector('.vt')).toBeNull();
    vi.advanceTimersByTime(1);
    expect(view.el.querySelectorAll('.vt-row')).toHaveLength(2);
    expect(text(view, '.scan-banner-title')).toBe(
      '1 of 2 MSIs has VBScript custom actions (1 action)',
    );
    expect([...view.el.querySelectorAll('.scan-chip')].map((c) => c.textContent)).toEqual([
      'All',
      'VBScript 1',
      'MSIs not read 0',
      'Notable changes 0',
      'Errors 0',
    ]);
    expect(
      view.el.querySelector('.scan-chip[data-filter="unread"]')!.classList.contains('zero'),
    ).toBe(true);
    expect(button(view, 'Export CSV').disabled).toBe(true);

    view.add(scanRow('/r/sub/c.msi', { error: 'Not readable' }));
    view.finish(done({ errors: 1, cancelled: true }));
    expect(text(view, '.scan-status')).toBe(
      "3 of 3 installers read in 2.5 s · 1 couldn't be read · stopped",
    );
    expect(view.rows.map((r) => r.name)).toEqual(['a.msi', 'b.msi', 'c.msi']);
    expect(button(view, 'Stop').hidden).toBe(true);
    expect(button(view, 'Export CSV').disabled).toBe(false);
    expect(headers(view).at(-1)).toBe('Folder');
    expect(
      [...view.el.querySelectorAll('.vt-row')].map((r) => r.lastElementChild!.textContent),
    ).toEqual(['.', '.', 'sub']);
    expect(view.el.querySelector('.vt-row:nth-child(3) .bad')!.textContent).toBe(
      "Couldn't be read",
    );
    expect(text(view, '.vt-foot')).toBe('3 of 3 shown · click a row to open its report · 2.9 KB');
  });

  it('filters by chip and text, and opens a row', async () => {
    const { view, cb } = make();
    view.add(scanRow('/r/a.msi', { product: 'Alpha' }));
    view.add(scanRow('/r/b.msi', { product: 'Beta', size: 5 }));
    view.finish(done({ files: 2, scanned: 2 }));
    expect(headers(view)).not.toContain('Folder');
    (view.el.querySelector('.scan-chip[data-filter="errors"]') as HTMLElement).click();
    expect(text(view, '.vt-empty')).toBe('No installers match this filter.');
    expect(view.el.querySelector('.vt-foot')).toBeNull();
    (view.el.querySelector('.scan-chip[data-filter="all"]') as HTMLElement).click();
    const input = view.el.querySelector<HTMLInputElement>('.search-input')!;
    input.value = 'BETA';
    input.dispatchEvent(new Event('input'));
    await new Promise((r) => setTimeout(r, 150));
    expect(view.el.querySelectorAll('.vt-row')).toHaveLength(1);
    (view.el.querySelector('.vt-row') as HTMLElement).click();
    expect(cb.open).toHaveBeenCalledWith('/r/b.msi', 'b.msi', 5);
  });

  it('stops and disposes its own scan only while it runs', () => {
    const { view, host } = make();
    button(view, 'Stop').click();
    expect(button(view, 'Stopping…').disabled).toBe(true);
    expect(host.cancelScan).toHaveBeenCalledWith(7);
    view.finish(done({ files: 0, scanned: 0 }));
    view.dispose();
    expect(host.cancelScan).toHaveBeenCalledTimes(1);
    expect(text(view, '.vt-empty')).toBe('No installers in this folder.');
    expect(button(view, 'Export CSV').disabled).toBe(true);
    const running = make();
    running.view.dispose();
    expect(running.host.cancelScan).toHaveBeenCalledWith(7);
  });

  it('shows a failure in place of the table', () => {
    const { view } = make();
    view.add(scanRow('/r/a.msi'));
    view.fail('C:\\gone: The system cannot find the path specified. (os error 3)');
    expect(text(view, '.scan-status')).toBe("The scan couldn't run.");
    expect(text(view, '.scan-banner-title')).toBe("The scan couldn't run");
    expect(text(view, '.scan-banner-detail')).toBe(
      'C:\\gone: The system cannot find the path specified. (os error 3)',
    );
    expect((view.el.querySelector('.scan-tools') as HTMLElement).hidden).toBe(true);
    expect(view.el.querySelector('.vt')).toBeNull();
  });

  it('saves the CSV under the folder name and says so', async () => {
    const { view, host } = make();
    view.add(scanRow('/r/=a.msi'));
    view.finish(done({ files: 1, scanned: 1 }));
    button(view, 'Export CSV').click();
    await flush();
    expect(host.saveTextFile).toHaveBeenCalledWith('r - installer scan.csv', view.csv());
    expect(view.csv().split('\r\n')[1]!.startsWith("'=a.msi,")).toBe(true);
    expect(button(view, 'Saved')).toBeDefined();
  });
});
