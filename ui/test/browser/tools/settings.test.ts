import { afterAll, describe, expect, it } from 'vitest';
import { callsOf, closeBrowser, openApp } from '../harness';

afterAll(closeBrowser);

describe('settings dialog in chromium', () => {
  it('opens on Ctrl+, previews the light palette, and switches the right-click entry on Save', async () => {
    const app = await openApp({
      handlers: { shell_menu_status: () => false, set_shell_menu: () => true },
    });
    const { page } = app;
    await page.keyboard.press('Control+,');
    await page.waitForSelector('.settings-v2');
    await page.waitForFunction(() => {
      const boxes = document.querySelectorAll<HTMLInputElement>('.set-check');
      return boxes.length === 4 && !boxes[3]!.disabled;
    });
    const box = await page.$eval('.modal.settings-modal', (m) => m.getBoundingClientRect().width);
    expect(box).toBeLessThanOrEqual(660);
    await page.screenshot({ path: '/tmp/ui-settings-dark.png' });
    await page.click('.set-seg-btn:has-text("Light")');
    expect(await page.getAttribute('html', 'data-theme')).toBe('light');
    await page.screenshot({ path: '/tmp/ui-settings-light.png' });
    await page.click('.set-check >> nth=3');
    await page.click('.modal-btn.primary');
    await page.waitForFunction(() => !document.querySelector('.settings-v2'));
    expect(callsOf(app, 'set_shell_menu')).toEqual([{ enabled: true }]);
    expect(
      await page.evaluate(
        () => (JSON.parse(localStorage.getItem('tarnsight.settings')!) as { theme: string }).theme,
      ),
    ).toBe('light');
    await app.close();
  });
});
