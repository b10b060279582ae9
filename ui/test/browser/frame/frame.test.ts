import { afterAll, describe, expect, it } from 'vitest';
import { answers, callsOf, closeBrowser, openApp, push } from '../harness';

afterAll(closeBrowser);

const tabTitles = (page: import('playwright-core').Page) =>
  page.$$eval('.session-tab .session-tab-label', (els) => els.map((e) => (e as HTMLElement).title));

describe('frame in chromium', () => {
  it('starts dark with the home screen and keeps settings over a reload', async () => {
    const app = await openApp();
    const { page } = app;
    expect(await page.getAttribute('html', 'data-theme')).toBe('dark');
    expect(
      await page.evaluate(() =>
        getComputedStyle(document.documentElement).getPropertyValue('--accent-bright').trim(),
      ),
    ).toBe('#4d93db');
    expect(await page.isHidden('.session-tabs')).toBe(true);
    expect(
      await page.$$eval('.session-grid .session-label', (els) => els.map((e) => e.textContent)),
    ).toEqual(['Inspect Installer', 'From Downloads', 'Compare Versions', 'Scan a Folder']);
    await page.evaluate(() =>
      localStorage.setItem(
        'tarnsight.settings',
        JSON.stringify({ theme: 'light', accent: '#e0556b' }),
      ),
    );
    await page.reload();
    await page.waitForSelector('.app-shell');
    expect(await page.getAttribute('html', 'data-theme')).toBe('light');
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe(
      'rgb(255, 255, 255)',
    );
    expect(
      await page.evaluate(() => document.documentElement.style.getPropertyValue('--accent')),
    ).toBe('#e0556b');
    expect(callsOf(app, 'log_error')).toEqual([]);
    await app.close();
  });

  it('keeps a context menu 4 px inside the window corner', async () => {
    const app = await openApp({ width: 900, height: 600 });
    const { page } = app;
    await page.evaluate(() =>
      localStorage.setItem(
        'tarnsight.recents',
        JSON.stringify([{ name: 'a.msi', path: 'C:\\a.msi', at: 1 }]),
      ),
    );
    await page.click('.home-nav-item:nth-child(2)');
    await page.click('.recent-row', { button: 'right', position: { x: 5, y: 5 } });
    await page.waitForSelector('.context-menu');
    await page.evaluate(() => document.querySelector('.context-menu')!.remove());
    await page.mouse.click(895, 595, { button: 'right' });
    // Page text without a selection shows no menu at all.
    expect(await page.$('.context-menu')).toBeNull();
    await page.evaluate(() => {
      const row = document.querySelector('.recent-row')!;
      row.dispatchEvent(
        new MouseEvent('contextmenu', {
          bubbles: true,
          cancelable: true,
          clientX: 895,
          clientY: 595,
        }),
      );
    });
    const box = await page.$eval(
      '.context-menu',
      (el) => el.getBoundingClientRect().toJSON() as DOMRect,
    );
    expect(Math.round(box.right)).toBe(900 - 4);
    expect(Math.round(box.bottom)).toBe(600 - 4);
    await page.keyboard.press('Escape');
    expect(await page.$('.context-menu')).toBeNull();
    await app.close();
  });

  it('routes drops: files in order, an MSI with its transform', async () => {
    const app = await openApp({ width: 900 });
    const { page } = app;
    await push(page, 'drag', { type: 'enter', paths: [] });
    expect(await page.getAttribute('#root', 'class')).toContain('drag-over');
    await push(page, 'drag', {
      type: 'drop',
      paths: ['/d/one.msi', '/d/unreadable.exe', '/d/two.exe', '/d/three.msp'],
    });
    await page.waitForFunction(() => document.querySelectorAll('.session-tab').length === 3);
    expect(await page.getAttribute('#root', 'class')).not.toContain('drag-over');
    expect(await tabTitles(page)).toEqual(['one.msi', 'two.exe', 'three.msp']);
    expect(await page.title()).toBe('Tarnsight');
    expect(callsOf(app, 'window_set_title').at(-1)).toEqual({ title: 'three.msp - Tarnsight' });

    await push(page, 'drag', { type: 'drop', paths: ['/d/app.msi', '/d/custom.mst'] });
    await page.waitForFunction(() => document.querySelectorAll('.session-tab').length === 4);
    await page.waitForSelector('.insp.cmp');
    expect(await page.textContent('.session-tab.active')).toBe('app.msi + custom.mst');
    expect(callsOf(app, 'inspect_with_transforms')).toEqual([
      { path: '/d/app.msi', transforms: ['/d/custom.mst'] },
    ]);
    expect(callsOf(app, 'transform_edits')).toEqual([{ msi: '/d/app.msi', mst: '/d/custom.mst' }]);
    await app.close();
  });

  it('scrolls the strip to the active tab and keeps the leaf of a chained title whole', async () => {
    const app = await openApp({ width: 900 });
    const { page } = app;
    const names = Array.from({ length: 9 }, (_, i) => `/d/installer-with-a-long-name-${i}.msi`);
    names.push('/d/a-really-long-outer-bundle-name-1.2.3-setup.exe → inner.msi');
    await push(page, 'drag', { type: 'drop', paths: names });
    await page.waitForFunction(() => document.querySelectorAll('.session-tab').length === 10);
    await page.waitForFunction(() => document.querySelector('.session-tab.active .chain') !== null);
    const strip = await page.$eval('.session-tabs', (el) => ({
      scroll: el.scrollLeft,
      width: el.scrollWidth,
      client: el.clientWidth,
    }));
    expect(strip.width).toBeGreaterThan(strip.client);
    expect(strip.scroll).toBeGreaterThan(0);
    const active = await page.$eval('.session-tab.active', (tab) => {
      const r = tab.getBoundingClientRect();
      const s = tab.parentElement!.getBoundingClientRect();
      const prefix = tab.querySelector('.stl-prefix')!;
      const leaf = tab.querySelector('.stl-leaf')!;
      return {
        inside: r.left >= s.left - 1 && r.right <= s.right + 1,
        narrow: r.width <= 220,
        prefix: prefix.textContent,
        cut: prefix.scrollWidth > prefix.clientWidth,
        leaf: leaf.textContent,
        leafWhole: leaf.scrollWidth <= leaf.clientWidth + 1,
      };
    });
    expect(active).toEqual({
      inside: true,
      narrow: true,
      prefix: 'a-really-long-outer-bundle-name-1.2.3-setup.exe → ',
      cut: true,
      leaf: 'inner.msi',
      leafWhole: true,
    });
    await page.screenshot({ path: '/tmp/ui-tabs.png' });
    await app.close();
  });

  it('asks before closing two tabs and closes the window on request', async () => {
    const app = await openApp();
    const { page } = app;
    await page.keyboard.press('Control+t');
    await push(page, 'close-requested', { id: 3 });
    await page.waitForSelector('.modal');
    expect(callsOf(app, 'close_ack')).toEqual([{ id: 3 }]);
    expect(callsOf(app, 'window_destroy')).toEqual([]);
    expect(await page.textContent('.modal-title')).toBe('Close window');
    await page.click('.modal-btn.danger');
    await page.waitForFunction(() => !document.querySelector('.modal'));
    expect(callsOf(app, 'window_destroy')).toHaveLength(1);
    expect(callsOf(app, 'listen')).toEqual([{ event: 'close-requested' }]);
    await app.close();
  });

  it('opens a file through the open dialog with automation answers', async () => {
    const app = await openApp({ handlers: { e2e_mode: () => true } });
    const { page } = app;
    await answers(page, ['/x/Demo.msi']);
    await page.keyboard.press('Control+o');
    await page.waitForFunction(
      () =>
        document.title !== null &&
        document.querySelector('.overview-title')?.textContent === 'Demo.msi',
    );
    expect(callsOf(app, 'dialog_open')).toEqual([]);
    expect(callsOf(app, 'window_set_title').at(-1)).toEqual({ title: 'Demo.msi - Tarnsight' });
    await page.keyboard.press('Control+o');
    await page.waitForFunction(() => true);
    expect(await page.$('.modal')).toBeNull();
    await app.close();
  });
});
