import { mkdirSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import {
  callsOf,
  closeBrowser,
  distDir,
  fixture,
  fixturesDir,
  openApp,
  push,
  type App,
} from '../harness';

afterAll(closeBrowser);

const shots = join(distDir, '..', 'ui-shots');

function row(i: number): Record<string, unknown> {
  const name = `pkg${String(49 - i).padStart(2, '0')}.msi`;
  return {
    path: i % 5 === 0 ? `/scan/root/sub/${name}` : `/scan/root/${name}`,
    name,
    size: 1000 + i,
    kind: 'msi',
    kindLabel: 'MSI package',
    product: `Product ${i}`,
    version: '1.0',
    publisher: null,
    signature: 'not-signed',
    signer: null,
    runAs: 'System',
    installCommand: `msiexec /i "${name}" /qn`,
    vbscript: i === 3 ? 2 : 0,
    vbscriptScheduled: 0,
    embeddedMsis: 0,
    embeddedUnread: 0,
    embeddedUnreadWhy: null,
    embeddedWithVbscript: 0,
    embeddedVbscript: 0,
    embeddedVbscriptScheduled: 0,
    notable: [],
    changes: 3,
    warnings: 0,
    error: i === 7 ? 'Not a Windows Installer file' : null,
    millis: 10,
  };
}

/** Starts a scan through the Tools menu with the folder dialog answered. */
async function startScan(app: App, folder: string): Promise<void> {
  app.dialogAnswers.push(folder);
  await app.page.click('.menu-label:has-text("Tools")');
  await app.page.click('.menu-item:has-text("Scan a Folder…")');
}

describe('folder scan in chromium', () => {
  it('draws rows in batches and stops only its own scan', async () => {
    let release: ((summary: unknown) => void) | null = null;
    let sent = 0;
    const app = await openApp({
      handlers: {
        scan_folder: async (args, a) => {
          const id = Number(String(args['onRow']).split(':')[1]);
          for (let i = 0; i < 50; i += 1) {
            await push(a.page, 'channel', { id, message: row(i) });
            sent += 1;
            await new Promise((r) => setTimeout(r, 20));
          }
          return new Promise((r) => (release = r));
        },
        cancel_scan: () => {
          release?.({
            root: '/scan/root',
            files: 60,
            scanned: 50,
            vbscriptPackages: 1,
            vbscriptActions: 2,
            embeddedMsis: 0,
            embeddedUnread: 0,
            embeddedUnreadFiles: 0,
            errors: 1,
            cancelled: true,
            millis: 4321,
          });
          return null;
        },
        save_text_as: () => true,
      },
    });
    const { page } = app;
    await page.evaluate(() => {
      const w = window as unknown as { rebuilds: number };
      w.rebuilds = 0;
      new MutationObserver((records) => {
        for (const r of records) {
          if ([...r.addedNodes].some((n) => (n as HTMLElement).classList?.contains('vt')))
            w.rebuilds += 1;
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    const started = Date.now();
    await startScan(app, '/scan/root');
    await page.waitForSelector('.scan-status');
    await page.waitForFunction(
      () => document.querySelector('.scan-status')?.textContent === '50 installers read…',
      undefined,
      { timeout: 60_000 },
    );
    // A batch still due lands in the pause, and the bound counts the pause.
    await page.waitForTimeout(300);
    const elapsed = Date.now() - started;
    const rebuilds = await page.evaluate(
      () => (window as unknown as { rebuilds: number }).rebuilds,
    );
    expect(sent).toBe(50);
    expect(rebuilds).toBeGreaterThan(0);
    expect(rebuilds).toBeLessThanOrEqual(Math.ceil(elapsed / 200) + 2);
    expect(await page.textContent('.scan-banner-title')).toBe(
      '1 of 50 MSIs has VBScript custom actions (2 actions)',
    );
    expect(await page.isDisabled('.scan-actions button:has-text("Export CSV")')).toBe(true);
    await page.screenshot({ path: join(shots, 'scan-running.png') });

    await page.click('.scan-actions button:has-text("Stop")');
    await page.waitForFunction(() =>
      document.querySelector('.scan-status')?.textContent?.endsWith(' · stopped'),
    );
    expect(await page.textContent('.scan-status')).toBe(
      "50 of 60 installers read in 4.3 s · 1 couldn't be read · stopped",
    );
    const scanId = Number(String(callsOf(app, 'scan_folder')[0]!['onRow']).split(':')[1]);
    expect(callsOf(app, 'cancel_scan')).toEqual([{ scanId: `__CHANNEL__:${scanId}` }]);
    // Sorted by path at the end; root files show "." in the Folder column.
    const first = await page.$$eval('.vt-row', (rows) =>
      rows
        .slice(0, 2)
        .map((r) => [r.firstElementChild!.textContent, r.lastElementChild!.textContent]),
    );
    expect(first).toEqual([
      ['pkg00.msi', '.'],
      ['pkg01.msi', '.'],
    ]);
    expect(await page.textContent('.vt-foot')).toMatch(
      /^50 of 50 shown · click a row to open its report · /,
    );
    await page.click('.scan-chip[data-filter="errors"]');
    expect(
      await page.$$eval('.vt-row', (rows) => rows.map((r) => r.children[1]!.textContent)),
    ).toEqual(["Couldn't be read"]);
    await page.click('.scan-actions button:has-text("Export CSV")');
    await page.waitForSelector('.scan-actions button:has-text("Saved")');
    const saved = callsOf(app, 'save_text_as')[0]!;
    expect(saved['defaultName']).toBe('root - installer scan.csv');
    expect(String(saved['contents']).split('\r\n')).toHaveLength(52);
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, 'scan-stopped.png') });
    expect(callsOf(app, 'log_error')).toEqual([]);
    await app.close();
  });

  it('shows the real fixture rows and their banner', async (context) => {
    const rowsFile = join(fixturesDir, 'scan', 'rows.jsonl');
    const summary = fixture('scan/summary.json');
    if (!existsSync(rowsFile) || !summary) return context.skip();
    const rows = readFileSync(rowsFile, 'utf8')
      .split('\n')
      .filter((l) => l !== '')
      .map((l) => JSON.parse(l) as Record<string, unknown>);
    const root = (summary as { root: string }).root;
    const app = await openApp({
      handlers: {
        scan_folder: async (args, a) => {
          const id = Number(String(args['onRow']).split(':')[1]);
          for (const r of [...rows].reverse()) await push(a.page, 'channel', { id, message: r });
          return summary;
        },
      },
    });
    const { page } = app;
    app.dialogAnswers.push(root);
    await page.click('.session:has-text("Scan a Folder")');
    await page.waitForFunction(() =>
      document.querySelector('.scan-status')?.textContent?.includes(' read in '),
    );
    const names = await page.$$eval('.vt-row', (els) =>
      els.map((r) => r.firstElementChild!.textContent),
    );
    expect(names).toEqual(rows.map((r) => String(r['name'])).sort((x, y) => x.localeCompare(y)));
    expect(await page.$$eval('.vt-h', (els) => els.map((e) => e.textContent))).not.toContain(
      'Folder',
    );
    expect(await page.isVisible('.scan-banner')).toBe(true);
    await page.screenshot({ path: join(shots, 'scan-fixtures.png') });
    expect(callsOf(app, 'log_error')).toEqual([]);
    await app.close();
  });
});
