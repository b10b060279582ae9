import { afterAll, describe, expect, it } from 'vitest';
import { callsOf, closeBrowser, openApp } from '../harness';

afterAll(closeBrowser);

describe('help and support in chromium', () => {
  it('opens help on F1, searches, prints through a frame that goes away, and shows Support', async () => {
    const app = await openApp({
      width: 1280,
      height: 800,
      handlers: { diagnostics: () => 'Tarnsight 1.0.0\nLog: /x' },
    });
    const { page } = app;
    await page.waitForSelector('.app-shell');
    await page.keyboard.press('F1');
    await page.waitForSelector('.help-window');
    const box = await page.$eval(
      '.help-window',
      (w) => w.getBoundingClientRect().toJSON() as DOMRect,
    );
    expect(Math.round(box.width)).toBe(1040);
    expect(Math.round(box.height)).toBe(720);
    expect(await page.$eval('.help-sidebar', (s) => s.getBoundingClientRect().width)).toBe(260);
    await page.click('.help-group-header:has-text("Reference")');
    await page.click('.help-page-link[data-page="ref-shortcuts"]');
    await page.screenshot({ path: '/tmp/ui-help-dark.png' });
    await page.fill('.help-search-input', 'msi table');
    expect(
      await page.$$eval('.help-page-link', (l) => l.map((b) => (b as HTMLElement).dataset['page'])),
    ).toEqual(['using-tables', 'using-transforms']);
    // The print frame is made, prints and goes when printing ends.
    await page.evaluate(() => {
      const w = window as unknown as { frames: number };
      w.frames = 0;
      new MutationObserver((records) => {
        for (const r of records)
          for (const n of Array.from(r.addedNodes))
            if (n instanceof HTMLIFrameElement) w.frames += 1;
      }).observe(document.body, { childList: true });
    });
    await page.click('.help-tbtn[aria-label="Print this page"]');
    await page.waitForFunction(() => (window as unknown as { frames: number }).frames === 1);
    expect(await page.$eval('iframe', (f) => f.contentDocument!.title)).toBe('Keyboard shortcuts');
    // Headless Chromium never ends printing by itself; the end is reported here.
    await page.$eval('iframe', (f) => f.contentWindow!.dispatchEvent(new Event('afterprint')));
    expect(await page.$('iframe')).toBeNull();
    await page.keyboard.press('Escape');
    expect(await page.$('.help-overlay')).toBeNull();

    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    await page.keyboard.press('F1');
    await page.waitForSelector('.help-window');
    await page.screenshot({ path: '/tmp/ui-help-light.png' });
    await page.keyboard.press('Escape');
    await page.click('.menu-label:has-text("Help")');
    await page.click('.menu-item:has-text("Support")');
    await page.waitForSelector('.help-support');
    await page.click('.modal-btn:has-text("Copy diagnostics")');
    await page.waitForFunction(() =>
      /Copied|Couldn't copy/.test(document.querySelector('.help-support .modal-btn')!.textContent),
    );
    await page.screenshot({ path: '/tmp/ui-support-light.png' });
    expect(callsOf(app, 'diagnostics')).toHaveLength(1);
    expect(callsOf(app, 'log_error')).toEqual([]);
    await app.close();
  });
});
