import { afterAll, describe, expect, it } from 'vitest';
import { closeBrowser, openApp, push, stubReport } from '../harness';

afterAll(closeBrowser);

const long =
  'C:\\Program Files\\Demo App\\' + 'a-very-long-folder-name\\'.repeat(6) + 'payload.dll';

function tableReport(path: string, signer?: string): Record<string, unknown> {
  const report = stubReport(path);
  report['signature'] = signer
    ? {
        status: 'valid',
        statusText: 'The signature is valid.',
        signer,
        issuer: 'Demo CA',
        revocationChecked: false,
        evidence: [],
      }
    : { status: 'not-signed', statusText: 'No signature.', revocationChecked: false, evidence: [] };
  report['tabs'] = [
    {
      id: 'files',
      title: 'Files',
      count: 3,
      blocks: [
        {
          type: 'table',
          id: 'msi-files',
          title: 'Files',
          columns: [
            { name: 'File', kind: 'text' },
            { name: 'Target', kind: 'path' },
            { name: 'Size', kind: 'number' },
          ],
          rows: [
            ['a.dll', long, '5'],
            ['b.dll', 'C:\\b', '6'],
            ['c.dll', 'C:\\c', '7'],
          ],
        },
      ],
    },
  ];
  return report;
}

const firstWidth = (page: import('playwright-core').Page) =>
  page.$eval('.session-pane:not([hidden]) .vt-h', (h) =>
    Math.round(h.getBoundingClientRect().width),
  );

describe('inspector widgets in chromium', () => {
  it('keeps a widened column for the next table of the same columns; a double-click restores it', async () => {
    const app = await openApp({
      width: 1200,
      handlers: { inspect: (args) => tableReport(String(args['path'])) },
    });
    const { page } = app;
    await push(page, 'open-file', '/d/one.msi');
    await page.click('.tab[data-tab="files"]');
    await page.waitForSelector('.vt-row');
    const before = await firstWidth(page);
    const handle = await page.$eval(
      '.session-pane:not([hidden]) .vt-h .col-resize',
      (h) => h.getBoundingClientRect().toJSON() as DOMRect,
    );
    // The handle's right half lies outside its clipped header cell.
    const x = handle.x + 4;
    const y = handle.y + handle.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 60, y, { steps: 4 });
    await page.mouse.move(x + 120, y, { steps: 4 });
    await page.mouse.up();
    const wide = await firstWidth(page);
    expect(Math.abs(wide - (before + 120))).toBeLessThanOrEqual(2);

    await push(page, 'open-file', '/d/two.msi');
    await page.waitForFunction(
      () => document.querySelector('.session-tab.active')?.textContent === 'two.msi',
    );
    await page.click('.session-pane:not([hidden]) .tab[data-tab="files"]');
    await page.waitForSelector('.session-pane:not([hidden]) .vt-row');
    expect(await firstWidth(page)).toBe(wide);

    // No column goes below 32 px.
    const again = await page.$eval(
      '.session-pane:not([hidden]) .vt-h .col-resize',
      (h) => h.getBoundingClientRect().toJSON() as DOMRect,
    );
    await page.mouse.move(again.x + 2, again.y + 5);
    await page.mouse.down();
    await page.mouse.move(again.x - 600, again.y + 5, { steps: 6 });
    await page.mouse.up();
    expect(await firstWidth(page)).toBe(32);

    await page.dblclick('.session-pane:not([hidden]) .vt-h .col-resize');
    expect(Math.abs((await firstWidth(page)) - before)).toBeLessThanOrEqual(1);
    await app.close();
  });

  it('shows the whole cut text 300 ms after the pointer rests, with its length', async () => {
    const app = await openApp({
      width: 900,
      handlers: { inspect: (args) => tableReport(String(args['path'])) },
    });
    const { page } = app;
    await push(page, 'open-file', '/d/one.msi');
    await page.click('.tab[data-tab="files"]');
    await page.waitForSelector('.vt-row');
    // Record when the pointer arrived and when the tooltip appeared, in page time.
    await page.evaluate(() => {
      const w = window as unknown as { tipTimes: number[] };
      w.tipTimes = [];
      document.addEventListener(
        'mouseover',
        () => void (w.tipTimes[0] ??= performance.now()),
        true,
      );
      new MutationObserver(() => {
        if (document.querySelector('.ovf-tip') && w.tipTimes.length === 1)
          w.tipTimes.push(performance.now());
      }).observe(document.body, { childList: true, subtree: true });
    });
    const cell = await page.$eval(
      '.vt-row > div:nth-child(2)',
      (c) => c.getBoundingClientRect().toJSON() as DOMRect,
    );
    await page.mouse.move(cell.x + cell.width / 2, cell.y + cell.height / 2);
    await page.waitForSelector('.ovf-tip');
    const [arrived, shown] = await page.evaluate(
      () => (window as unknown as { tipTimes: number[] }).tipTimes,
    );
    expect(shown! - arrived!).toBeGreaterThanOrEqual(290);
    expect(await page.textContent('.ovf-tip .ovf-text')).toBe(long);
    expect(await page.textContent('.ovf-tip .ovf-bar')).toContain(`${long.length} characters`);
    expect(await page.getAttribute('.ovf-tip', 'class')).toBe('ovf-tip');
    await page.keyboard.press('Escape');
    expect(await page.$('.ovf-tip')).toBeNull();
    // Shown again, the tip goes when its cell leaves the page, the pointer still.
    await page.mouse.move(cell.x + cell.width / 2 + 4, cell.y + cell.height / 2);
    await page.waitForSelector('.ovf-tip');
    await page.evaluate(() =>
      (document.querySelector('.tab[data-tab="x-overview"]') as HTMLElement).click(),
    );
    await page.waitForSelector('.ovf-tip', { state: 'detached' });
    await app.close();
  });

  it('opens the signature card on focus and closes it when the focus leaves', async () => {
    const app = await openApp({
      handlers: { inspect: (args) => tableReport(String(args['path']), 'Demo Signer') },
    });
    const { page } = app;
    await push(page, 'open-file', '/d/one.msi');
    await page.waitForSelector('.sig-pill');
    expect(await page.textContent('.sig-pill .sig-text')).toBe('Signed by Demo Signer');
    expect(await page.isVisible('.sig-card')).toBe(false);
    await page.focus('.sig-pill');
    expect(await page.isVisible('.sig-card')).toBe(true);
    const card = await page.$eval('.sig-card', (c) => ({
      id: c.id,
      described: document.querySelector('.sig-pill')!.getAttribute('aria-describedby'),
      text: c.textContent,
    }));
    expect(card.described).toBe(card.id);
    expect(card.text).toContain(
      "Checked by Windows (WinVerifyTrust) on this PC, offline. Revocation wasn't checked.",
    );
    await page.screenshot({ path: '/tmp/ui-sig-card.png' });
    await page.focus('.tab[data-tab="files"]');
    expect(await page.isVisible('.sig-card')).toBe(false);
    await app.close();
  });
});
