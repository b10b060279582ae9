import { afterAll, describe, expect, it } from 'vitest';
import { closeBrowser, openApp, push, stubReport } from '../harness';

afterAll(closeBrowser);

/** The contrast ratio (WCAG) of an element's text on the first opaque background under it, in the page. */
const contrastOf = (selector: string, pseudo?: string) => `(() => {
  const parts = (text) => text.match(/[\\d.]+/g).map(Number);
  const lum = ([r, g, b]) => [r, g, b].map((c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; })
    .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
  let el = document.querySelector(${JSON.stringify(selector)});
  const style = getComputedStyle(el, ${JSON.stringify(pseudo ?? null)});
  let background = parts(style.backgroundColor);
  while (background.length === 4 && background[3] === 0 && el.parentElement) {
    el = el.parentElement;
    background = parts(getComputedStyle(el).backgroundColor);
  }
  const a = lum(parts(style.color)), b = lum(background);
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
})()`;

describe('selected text in both themes', () => {
  it('reads at 4.5:1 or better: selected bytes, the active structure row and selected page text', async () => {
    const app = await openApp({
      handlers: {
        inspect: () => {
          const r = stubReport('/d/small.bin', 'unknown');
          (r['file'] as Record<string, unknown>)['size'] = 64;
          r['regions'] = [
            {
              start: 0,
              length: 16,
              kind: 'h',
              category: 'dos',
              label: 'Header',
              value: 'MZ',
              children: [],
            },
          ];
          return r;
        },
        read_range: () => new Uint8Array(64).map((_, i) => 0x20 + i),
      },
    });
    const { page } = app;
    await push(page, 'open-file', '/d/small.bin');
    await page.click('.tab[data-tab="x-hex"]');
    await page.waitForSelector('.hex-row .hb:not(.pending)');
    await page.click('.hb[data-off="3"]');
    for (const theme of ['dark', 'light']) {
      await page.evaluate((t) => (document.documentElement.dataset['theme'] = t), theme);
      for (const [selector, pseudo] of [
        ['.hb.sel'],
        ['.hc.sel'],
        ['.hex-node-row.active .hex-node-label'],
        ['.hex-node-row.active .hex-node-val'],
        ['.hex-status', '::selection'],
      ] as [string, string?][]) {
        const ratio = await page.evaluate<number>(contrastOf(selector, pseudo));
        expect(ratio, `${theme} ${selector} ${pseudo ?? ''}`).toBeGreaterThanOrEqual(4.5);
      }
    }
    await app.close();
  });
});
