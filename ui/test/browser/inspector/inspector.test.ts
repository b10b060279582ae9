import { afterAll, describe, expect, it } from 'vitest';
import { callsOf, closeBrowser, fixture, openApp, push, stubReport } from '../harness';

afterAll(closeBrowser);

function bigReport(): Record<string, unknown> {
  const report = stubReport('/d/Demo\u202Etxt.exe.msi');
  report['signature'] = {
    status: 'not-signed',
    statusText: 'No signature.',
    revocationChecked: false,
    evidence: [],
  };
  report['tabs'] = [
    {
      id: 'files',
      title: 'Files',
      count: 10000,
      blocks: [
        {
          type: 'table',
          id: 'msi-files',
          title: 'Files',
          columns: [
            { name: 'File', kind: 'mono' },
            { name: 'Size', kind: 'number' },
          ],
          rows: [
            ['=cmd', '5'],
            ...Array.from({ length: 9999 }, (_, i) => [`file${i}.dll`, String(i % 7)]),
          ],
        },
      ],
    },
  ];
  return report;
}

describe('inspector in chromium', () => {
  it('keeps only the visible rows of a 10,000-row table and sorts stably', async () => {
    const app = await openApp({
      handlers: { inspect: () => bigReport(), save_text_as: () => true },
    });
    const { page } = app;
    await push(page, 'open-file', '/d/demo.msi');
    await page.click('.tab[data-tab="files"]');
    await page.waitForSelector('.vt-row');
    expect(await page.textContent('.overview-title')).toBe('Demo⟨U+202E⟩txt.exe.msi');
    const limit = await page.$eval('.vt-scroll', (el) => Math.ceil(el.clientHeight / 26) + 24 + 1);
    for (const top of [0, 50000, 130000, 259000]) {
      await page.$eval(
        '.vt-scroll',
        (el, t) => {
          el.scrollTop = t;
          el.dispatchEvent(new Event('scroll'));
        },
        top,
      );
      const rows = await page.$$eval('.vt-row', (r) => r.length);
      expect(rows).toBeLessThanOrEqual(limit);
    }
    await page.$eval('.vt-scroll', (el) => (el.scrollTop = 0));
    const firstSizes = () =>
      page.$$eval('.vt-row', (rows) => rows.slice(0, 3).map((r) => r.textContent));
    const size = page.locator('.vt-h').nth(1);
    await size.click();
    expect(await firstSizes()).toEqual(['file0.dll0', 'file7.dll0', 'file14.dll0']);
    await size.click();
    expect(await firstSizes()).toEqual(['file6.dll6', 'file13.dll6', 'file20.dll6']);
    await size.click();
    expect(await firstSizes()).toEqual(['file0.dll0', 'file7.dll0', 'file14.dll0']);

    await page.click('.export-btn');
    await page.click('.context-menu .menu-item:has-text("Save as .csv")');
    await page.waitForFunction(
      () => document.querySelector('.export-label')?.textContent === 'Saved ✓',
    );
    const saved = callsOf(app, 'save_text_as')[0]!;
    expect(saved['defaultName']).toBe('Demo\u202Etxt.exe.msi.msi-files.csv');
    expect(String(saved['contents']).split('\n').slice(0, 2)).toEqual([
      '"File","Size"',
      '"\'=cmd","5"',
    ]);
    await app.close();
  });

  it("shows a size beyond 2^53 exactly and a changed file's sentence where the table was", async () => {
    const changed =
      'This file changed on disk after it was opened. Open it again to see the new file.';
    const report = stubReport('/d/huge.7z');
    report['payloads'] = [
      {
        id: '7z:0',
        name: 'huge.exe',
        kind: 'exe',
        size: '9223372036854775807',
        location: '7z archive',
        inspectable: true,
      },
    ];
    report['tabs'] = [
      {
        id: 'database',
        title: 'Database',
        blocks: [
          {
            type: 'table',
            id: 'msi-tables',
            title: 'Tables',
            columns: [{ name: 'Table', kind: 'mono' }],
            rows: [['File']],
          },
        ],
      },
    ];
    const app = await openApp({
      handlers: { inspect: () => report, msi_table: () => ({ error: changed }) },
    });
    const { page } = app;
    await push(page, 'open-file', '/d/huge.7z');
    await page.click('.tab[data-tab="x-embedded"]');
    expect(await page.textContent('.pl-meta')).toBe('7z archive · 9,223,372,036,854,775,807 B');
    await page.click('.tab[data-tab="database"]');
    await page.click('.vt-row.clickable');
    await page.waitForSelector('.raw-wrap .error-banner');
    expect(await page.textContent('.raw-wrap .error-banner')).toBe(
      `Could not read the table: ${changed}`,
    );
    expect(callsOf(app, 'log_error')).toEqual([]);
    await app.close();
  });

  it('renders the real Demo App and NSIS reports in every tab', async (context) => {
    const demo = fixture('reports/demo.msi.json') as Record<string, unknown> | undefined;
    const nsis = fixture('reports/two-files-setup.exe.json') as Record<string, unknown> | undefined;
    if (!demo || !nsis) return context.skip();
    const app = await openApp();
    const { page } = app;
    for (const name of ['demo.msi', 'two-files-setup.exe']) {
      await push(page, 'open-file', `/fixtures/${name}`);
      await page.waitForFunction(
        (n) =>
          document.querySelector('.session-tab.active')?.textContent === n &&
          document.querySelector('.insp .tab-bar'),
        name,
      );
      const ids = await page.$$eval('.session-pane:not([hidden]) .insp .tab', (tabs) =>
        tabs.map((t) => (t as HTMLElement).dataset['tab']!),
      );
      expect(ids[0]).toBe('x-overview');
      for (const id of ids) await page.click(`.insp .tab[data-tab="${id}"]`);
    }
    expect(callsOf(app, 'log_error')).toEqual([]);
    await app.close();
  });
});
