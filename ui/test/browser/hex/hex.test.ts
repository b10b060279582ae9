import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { callsOf, closeBrowser, distDir, openApp, push, stubReport, type App } from '../harness';

afterAll(closeBrowser);

const SIZE = 100_000_000;
const MARK = 1000;
const MARKER = [0xde, 0xad, 0xbe, 0xef];
const shots = join(distDir, '..', 'ui-shots');

/** The routed file's byte at an offset: offset mod 251, with DE AD BE EF once at 1000. */
function byteAt(offset: number): number {
  if (offset >= MARK && offset < MARK + 4) return MARKER[offset - MARK]!;
  return offset % 251;
}

function bigReport(): Record<string, unknown> {
  const report = stubReport('/d/big.bin', 'unknown');
  (report['file'] as Record<string, unknown>)['size'] = SIZE;
  report['regions'] = [
    {
      start: 0,
      length: 64,
      kind: 'header',
      category: 'dos',
      label: 'DOS header',
      value: 'MZ',
      children: [],
    },
    {
      start: 64,
      length: 20_000_000,
      kind: 'data',
      category: 'overlay',
      label: 'Big blob',
      children: [
        {
          start: 64,
          length: 16,
          kind: 'f',
          category: 'section',
          label: 'First field',
          value: '7',
          children: [],
        },
      ],
    },
  ];
  return report;
}

async function openBig(
  handlers: Record<string, (a: Record<string, unknown>, app: App) => unknown> = {},
): Promise<App> {
  const app = await openApp({
    handlers: {
      inspect: () => bigReport(),
      read_range: (a) => {
        const offset = Number(a['offset']);
        const length = Math.max(0, Math.min(Number(a['length']), SIZE - offset));
        const out = new Uint8Array(length);
        for (let i = 0; i < length; i += 1) out[i] = byteAt(offset + i);
        return out;
      },
      find_bytes: (a) => {
        const pattern = a['pattern'] as number[];
        const from = Number(a['from']);
        if (pattern.join() === MARKER.join()) return from <= MARK ? MARK : null;
        // Two-byte runs k, k+1 of the repeating part.
        if (pattern.length !== 2) return null;
        const k = pattern[0]!;
        let at = from + ((k - (from % 251) + 251) % 251);
        while (at < SIZE - 1 && byteAt(at + 1) !== pattern[1]) at += 251;
        return at < SIZE - 1 ? at : null;
      },
      ...handlers,
    },
  });
  await push(app.page, 'open-file', '/d/big.bin');
  await app.page.click('.tab[data-tab="x-hex"]');
  await app.page.waitForSelector('.hex-row .hb:not(.pending)');
  await app.page.selectOption('.hex-cols-sel', '16');
  return app;
}

const status = (page: Page) => page.textContent('.hex-status');
const scrollTo = (page: Page, top: number) =>
  page.$eval(
    '.hex-scroller',
    (el, t) => {
      el.scrollTop = t;
      el.dispatchEvent(new Event('scroll'));
    },
    top,
  );

describe('hex view in chromium', () => {
  it('scrolls a 100 MB file proportionally from its first to its last row', async () => {
    const app = await openBig();
    const { page } = app;
    const height = await page.$eval('.hex-sizer', (el) => (el as HTMLElement).offsetHeight);
    expect(height).toBeLessThanOrEqual(30_000_000);
    expect(await page.textContent('.hex-row .hex-off')).toBe('00000000');
    await scrollTo(page, 1e9);
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.hex-off')].some((e) => e.textContent === '05F5E0F0'),
    );
    await page.waitForSelector('.hex-row .hb:not(.pending)');
    const lastBytes = await page.$$eval('.hex-row', (rows) => {
      const last = rows.find((r) => r.querySelector('.hex-off')!.textContent === '05F5E0F0')!;
      return [...last.querySelectorAll('.hb')].map((c) => c.textContent);
    });
    expect(lastBytes[15]).toBe(((SIZE - 1) % 251).toString(16).toUpperCase().padStart(2, '0'));
    // Rows lie near the top of what scrolls them, never 30,000,000 px down a scrolled area.
    const places = await page.$$eval('.hex-row', (rows) =>
      rows.map((row) => {
        let box = row.parentElement;
        while (box && !/auto|scroll|hidden/.test(getComputedStyle(box).overflowY))
          box = box.parentElement;
        return box
          ? row.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop
          : 0;
      }),
    );
    expect(Math.max(...places.map(Math.abs))).toBeLessThan(2000);
    // A wheel turn over the rows scrolls the grid.
    const bottom = await page.$eval('.hex-scroller', (el) => el.scrollTop);
    const row = await page.$eval(
      '.hex-row',
      (el) => el.getBoundingClientRect().toJSON() as DOMRect,
    );
    await page.mouse.move(row.x + 100, row.y + 5);
    await page.mouse.wheel(0, -600);
    await page.waitForFunction(
      (b) => document.querySelector('.hex-scroller')!.scrollTop < b,
      bottom,
    );
    // Only the rows in view (and a few beyond) exist, and reads are of 1 MiB pages.
    expect(await page.$$eval('.hex-row', (r) => r.length)).toBeLessThan(60);
    for (const call of callsOf(app, 'read_range'))
      expect(Number(call['length'])).toBeLessThanOrEqual(1_048_576);
    expect(callsOf(app, 'log_error')).toEqual([]);
    await app.close();
  });

  it('asks for the first page at once and shows a loading state until a slow one arrives', async () => {
    let release: () => void = () => undefined;
    const arrived = new Promise<void>((done) => (release = done));
    const app = await openApp({
      handlers: {
        inspect: () => bigReport(),
        read_range: async (a) => {
          await arrived;
          const offset = Number(a['offset']);
          const out = new Uint8Array(Math.min(Number(a['length']), SIZE - offset));
          return out.map((_, i) => byteAt(offset + i));
        },
      },
    });
    const { page } = app;
    await push(page, 'open-file', '/d/big.bin');
    await page.click('.tab[data-tab="x-hex"]');
    await page.waitForSelector('.hex-loading:not([hidden])');
    expect(await page.textContent('.hex-loading')).toBe('Reading the file…');
    // The rows are drawn pending after a moment; their bytes are asked for once.
    await page.waitForSelector('.hex-row .hb.pending');
    expect(await page.isVisible('.hex-loading')).toBe(true);
    expect(callsOf(app, 'read_range').map((c) => [c['offset'], c['length']])).toEqual([
      [0, 16_384],
    ]);
    release();
    await page.waitForSelector('.hex-row .hb:not(.pending)');
    expect(await page.isHidden('.hex-loading')).toBe(true);
    expect(await page.textContent('.hex-row .hb[data-off="5"]')).toBe('05');
    // Then the first page, in the background, for scrolling nearby.
    await expect.poll(() => callsOf(app, 'read_range').length).toBe(2);
    expect(callsOf(app, 'read_range').map((c) => [c['offset'], c['length']])).toEqual([
      [0, 16_384],
      [0, 1_048_576],
    ]);
    await app.close();
  });

  it('shows the sentence of a file that changed on disk in place of the rows', async () => {
    const changed =
      'This file changed on disk after it was opened. Open it again to see the new file.';
    const app = await openApp({
      handlers: { inspect: () => bigReport(), read_range: () => ({ error: changed }) },
    });
    const { page } = app;
    await push(page, 'open-file', '/d/big.bin');
    await page.click('.tab[data-tab="x-hex"]');
    await page.waitForSelector('.hex-failed:not([hidden])');
    expect(await page.textContent('.hex-failed')).toBe(changed);
    expect(await page.$$('.hex-row')).toHaveLength(0);
    expect(await page.isHidden('.hex-loading')).toBe(true);
    // Nothing reads as a fact about the file: no byte, no values.
    expect(await status(page)).toContain('Byte –');
    const values = await page.$$eval('.hex-insp-v', (els) => els.map((e) => e.textContent));
    expect(new Set(values)).toEqual(new Set(['–']));
    // Going elsewhere asks nothing more, and nothing goes to the error log.
    const asked = callsOf(app, 'read_range').length;
    await page.fill('.hex-goto:not(.hex-find)', '5000000');
    await page.press('.hex-goto:not(.hex-find)', 'Enter');
    await page.click('.hex-failed', { button: 'right' });
    await page.click('.context-menu .menu-item:has-text("Copy as hex")');
    await page.waitForFunction(() =>
      document.querySelector('.hex-status')?.textContent?.startsWith('Nothing was copied: '),
    );
    expect(callsOf(app, 'read_range').length).toBeLessThanOrEqual(asked + 1);
    expect(callsOf(app, 'log_error')).toEqual([]);
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, 'hex-changed-file.png') });
    await app.close();
  });

  it('goes far at once: the rows there first, no page between, "–" until the bytes come', async () => {
    let release: () => void = () => undefined;
    let gate = Promise.resolve();
    const app = await openBig({
      read_range: async (a) => {
        const offset = Number(a['offset']);
        if (offset > 4_000_000) await gate;
        const length = Math.max(0, Math.min(Number(a['length']), SIZE - offset));
        return Uint8Array.from({ length }, (_, i) => byteAt(offset + i));
      },
    });
    const { page } = app;
    gate = new Promise<void>((done) => (release = done));
    const before = callsOf(app, 'read_range').length;
    await page.fill('.hex-goto:not(.hex-find)', '85000000');
    await page.press('.hex-goto:not(.hex-find)', 'Enter');
    await page.waitForFunction(() =>
      document.querySelector('.hex-status')?.textContent?.includes('Offset 0x0510FF40'),
    );
    expect(await status(page)).toContain('Byte –');
    const waiting = await page.$$eval('.hex-insp-v', (els) => els.map((e) => e.textContent));
    expect(new Set(waiting)).toEqual(new Set(['–']));
    // A few scroll steps on the way: only what is in view is asked for, small.
    for (const top of [20_000_000, 22_000_000, 25_500_000]) await scrollTo(page, top);
    await page.fill('.hex-goto:not(.hex-find)', '99999990');
    await page.press('.hex-goto:not(.hex-find)', 'Enter');
    release();
    await page.waitForFunction(
      () =>
        document.querySelector('.hex-status')?.textContent?.includes('Offset 0x05F5E0F6') &&
        !document.querySelector('.hex-status')?.textContent?.includes('Byte –'),
    );
    expect(await status(page)).toContain(
      `Byte 0x${(99_999_990 % 251).toString(16).toUpperCase().padStart(2, '0')}`,
    );
    expect(await page.textContent('.hb[data-off="99999990"]')).toBe(
      (99_999_990 % 251).toString(16).toUpperCase().padStart(2, '0'),
    );
    const asked = callsOf(app, 'read_range').slice(before);
    // Nothing between the start and where the view went: no page of the 80 MB skipped.
    expect(
      asked.filter((c) => Number(c['offset']) > 2_000_000 && Number(c['offset']) < 60_000_000),
    ).toEqual([]);
    // What the view waited for was read on its own, small.
    const small = asked.filter((c) => Number(c['length']) <= 65_536);
    expect(small.length).toBeGreaterThan(0);
    expect(asked.length).toBeLessThan(12);
    expect(callsOf(app, 'log_error')).toEqual([]);
    await app.close();
  });

  it('goes to offsets, finds with wrap and keeps region tooltips without structure colours', async () => {
    const app = await openBig();
    const { page } = app;
    await page.fill('.hex-goto:not(.hex-find)', '0x1388');
    await page.press('.hex-goto:not(.hex-find)', 'Enter');
    expect(await status(page)).toBe(
      'Offset 0x00001388 (5,000)    ·    RVA n/a    ·    Byte 0x' +
        (5000 % 251).toString(16).toUpperCase().padStart(2, '0') +
        '    ·    Sel 1 byte',
    );
    await page.fill('.hex-find', 'DE AD BE EF');
    await page.click('.hex-btn:has-text("Find next")');
    await page.waitForFunction(() =>
      document
        .querySelector('.hex-status')
        ?.textContent?.includes('Sel 0x000003E8–0x000003EB (4 bytes)'),
    );
    expect(callsOf(app, 'find_bytes').map((c) => c['from'])).toEqual([5001, 0]);
    await page.fill('.hex-find', '/nothing');
    await page.press('.hex-find', 'Enter');
    await page.waitForFunction(
      () => document.querySelector('.hex-status')?.textContent === 'Not found: /nothing',
    );

    await page.fill('.hex-goto:not(.hex-find)', '0');
    await page.press('.hex-goto:not(.hex-find)', 'Enter');
    const first = page.locator('.hb[data-off="70"]');
    expect(await first.getAttribute('class')).toContain('hr-section');
    expect(await first.getAttribute('title')).toBe('Big blob › First field = 7');
    await page.click('.hex-toggle:has-text("Structure colors") input');
    expect(await page.locator('.hb[data-off="70"]').getAttribute('class')).not.toContain('hr-');
    expect(await page.locator('.hb[data-off="70"]').getAttribute('title')).toBe(
      'Big blob › First field = 7',
    );
    expect(await page.textContent('.hex-region-meta')).toBe('0x00000000 · 64 bytes · MZ');
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, 'hex-big.png') });
    await app.close();
  });

  it('scrolls while a drag selects at the edges', async () => {
    const app = await openBig();
    const { page } = app;
    const cell = await page.$eval(
      '.hb[data-off="16"]',
      (el) => el.getBoundingClientRect().toJSON() as DOMRect,
    );
    const grid = await page.$eval(
      '.hex-scroller',
      (el) => el.getBoundingClientRect().toJSON() as DOMRect,
    );
    await page.mouse.move(cell.x + 4, cell.y + 4);
    await page.mouse.down();
    for (let i = 0; i < 10; i += 1) await page.mouse.move(cell.x + 4, grid.bottom - 5 - (i % 2));
    await page.mouse.up();
    const top = await page.$eval('.hex-scroller', (el) => el.scrollTop);
    expect(top).toBeGreaterThan(0);
    const text = (await status(page))!;
    expect(text).toMatch(/Sel 0x00000010–0x[0-9A-F]{8} \(\d[\d,]* bytes\)$/);
    await app.close();
  });

  it('fits the byte count to a splitter drag and stops the grip at 128', async () => {
    const app = await openBig();
    const { page } = app;
    await page.selectOption('.hex-cols-sel', 'auto');
    const fitted = async () => {
      const w = await page.$eval('.hex-main', (el) => el.clientWidth);
      return Math.max(1, Math.floor((w - 99 - 16) / 29.64));
    };
    const columns = () => page.$$eval('.hex-colhead .hb', (els) => els.length);
    // The grid follows the pane's width once the view has measured it.
    const followed = async () => {
      await expect
        .poll(async () => (await columns()) === (await fitted()), { timeout: 30_000 })
        .toBe(true);
      expect(await columns()).toBe(await fitted());
    };
    await followed();
    const split = await page.$eval(
      '.hex-split',
      (el) => el.getBoundingClientRect().toJSON() as DOMRect,
    );
    await page.mouse.move(split.x + 3, split.y + 50);
    await page.mouse.down();
    await page.mouse.move(split.x + 3 - 150, split.y + 50, { steps: 5 });
    await page.mouse.up();
    await followed();
    expect(
      await page.$eval('.hex-view', (el) =>
        (el as HTMLElement).style.getPropertyValue('--hex-left'),
      ),
    ).toBe('370px');

    const grip = await page.$eval(
      '.hex-cols-grip',
      (el) => el.getBoundingClientRect().toJSON() as DOMRect,
    );
    await page.mouse.move(grip.x + 3, grip.y + 3);
    await page.mouse.down();
    expect(await page.inputValue('.hex-cols-sel')).not.toBe('auto');
    await page.mouse.move(grip.x + 6000, grip.y + 3, { steps: 4 });
    await page.mouse.up();
    expect(await columns()).toBe(128);
    expect(await page.inputValue('.hex-cols-sel')).toBe('128');
    expect(await page.$$eval('.hex-cols-sel option', (o) => o.map((e) => e.textContent))).toContain(
      '128/row',
    );
    await app.close();
  });

  // Reading, formatting and copying 16 MiB as hex takes about a minute on a
  // busy machine; the test has four times that.
  it('copies 16 MiB of a 20,000,000-byte selection and says so', async () => {
    const app = await openBig();
    const { page } = app;
    await page.click('.hex-node-row:has-text("Big blob") .hex-node-label');
    await page.waitForFunction(() =>
      document.querySelector('.hex-status')?.textContent?.includes('(20,000,000 bytes)'),
    );
    await page.focus('.hex-scroller');
    await page.keyboard.press('Control+C');
    await page.waitForFunction(
      () =>
        document.querySelector('.hex-status')?.textContent ===
        'Clipboard incomplete: only the first 16,777,216 of 20,000,000 selected bytes were copied.',
      undefined,
      { timeout: 240_000 },
    );
    await app.close();
  }, 270_000);
});

describe('hex view keys, encodings and an empty file', () => {
  it('moves the cursor by keys, shows UTF-16 under the first byte of a pair and copies from the menu', async () => {
    const text = new TextEncoder().encode('AB');
    const bytes = new Uint8Array(64);
    bytes.set([0x41, 0x00, 0x42, 0x00], 0);
    bytes.set(text, 10);
    const app = await openApp({
      handlers: {
        inspect: () => {
          const r = stubReport('/d/small.bin', 'unknown');
          (r['file'] as Record<string, unknown>)['size'] = 64;
          return r;
        },
        read_range: (a) =>
          bytes.slice(Number(a['offset']), Number(a['offset']) + Number(a['length'])),
      },
    });
    const { page } = app;
    await push(page, 'open-file', '/d/small.bin');
    await page.click('.tab[data-tab="x-hex"]');
    await page.waitForSelector('.hex-row .hb:not(.pending)');
    await page.selectOption('.hex-cols-sel', '16');
    await page.click('.hb[data-off="0"]');
    const cursor = async () => (await status(page))!.split('    ·    ')[0];
    for (const [key, expected] of [
      ['ArrowRight', 'Offset 0x00000001 (1)'],
      ['ArrowDown', 'Offset 0x00000011 (17)'],
      ['End', 'Offset 0x0000001F (31)'],
      ['Home', 'Offset 0x00000010 (16)'],
      ['ArrowUp', 'Offset 0x00000000 (0)'],
      ['ArrowLeft', 'Offset 0x00000000 (0)'],
      ['PageDown', 'Offset 0x0000003F (63)'],
    ] as const) {
      await page.keyboard.press(key);
      expect(await cursor()).toBe(expected);
    }
    await page.keyboard.press('Shift+ArrowUp');
    expect((await status(page))!.endsWith('Sel 0x0000002F–0x0000003F (17 bytes)')).toBe(true);
    await page.selectOption('.hex-enc-sel', 'utf16le');
    expect(
      await page.$$eval('.hc', (cells) => cells.slice(0, 4).map((c) => c.textContent)),
    ).toEqual(['A', ' ', 'B', ' ']);
    expect(await page.$eval('.hex-colhead .hex-ascii', (e) => e.textContent)).toBe('ASCII');
    await page.click('.hb[data-off="0"]', { button: 'right' });
    expect(
      await page.$$eval('.context-menu .menu-item', (items) => items.map((i) => i.textContent)),
    ).toEqual(['Copy as hex', 'Copy as text', 'Copy as C array', 'Copy as base64']);
    expect(callsOf(app, 'log_error')).toEqual([]);
    await app.close();
  });

  it('shows one row of empty cells for a file of 0 bytes', async () => {
    const app = await openApp({
      handlers: {
        inspect: () => {
          const r = stubReport('/d/empty.bin', 'unknown');
          (r['file'] as Record<string, unknown>)['size'] = 0;
          return r;
        },
      },
    });
    const { page } = app;
    await push(page, 'open-file', '/d/empty.bin');
    await page.click('.tab[data-tab="x-hex"]');
    await page.waitForSelector('.hex-row');
    expect(await page.$$eval('.hex-row', (r) => r.length)).toBe(1);
    expect(await page.$$eval('.hex-row .hb:not(.pad)', (r) => r.length)).toBe(0);
    await page.focus('.hex-scroller');
    await page.keyboard.press('ArrowRight');
    expect(await status(page)).toBe(
      'Offset 0x00000000 (0)    ·    RVA n/a    ·    Byte 0x00    ·    Sel 1 byte',
    );
    expect(
      await page.$$eval('.hex-insp-row .hex-insp-k', (k) => k.map((e) => e.textContent)),
    ).toEqual(['ASCII', 'UTF-8', 'UTF-16LE']);
    expect(await page.textContent('.hex-nav-empty')).toBe('No structure map for this file.');
    expect(await page.textContent('.hex-region-empty')).toBe('No structure mapped here.');
    expect(callsOf(app, 'read_range')).toEqual([]);
    await app.close();
  });
});
