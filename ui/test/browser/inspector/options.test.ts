import { afterAll, describe, expect, it } from 'vitest';
import { callsOf, closeBrowser, openApp, push } from '../harness';

afterAll(closeBrowser);

const change = (summary: string, target: string) => ({
  category: 'files',
  certainty: 'certain',
  summary,
  target,
  evidence: [],
});

const answer = {
  kind: 'msi',
  runs: 40,
  millis: 7260,
  notTried: ['LANG=1031'],
  unread: [{ name: 'UNUSED', default: '1', secure: false }],
  properties: [
    {
      name: 'INSTALLDESKTOPSHORTCUT',
      default: '1',
      secure: true,
      setBy: 'checkbox on the options dialog',
      usedIn: ['Shortcut condition'],
      truthOnly: true,
      effects: [
        {
          values: [''],
          summary: 'No desktop shortcut',
          certainty: 'certain',
          turnsOff: [change('Creates a desktop shortcut', 'C:\\Users\\Public\\Desktop\\Demo.lnk')],
          turnsOn: [],
          changes: [],
          blocksInstall: false,
        },
      ],
    },
    {
      name: 'EDITION',
      secure: false,
      usedIn: ['Feature condition', 'Launch condition'],
      truthOnly: false,
      effects: [
        {
          values: ['Pro'],
          summary: 'Installs the Pro tools',
          certainty: 'likely',
          turnsOff: [],
          turnsOn: [change('Installs pro.dll', 'C:\\Program Files\\Demo\\pro.dll')],
          changes: [],
          blocksInstall: false,
        },
        {
          values: ['Home', 'Basic'],
          summary: 'Nothing changes',
          certainty: 'certain',
          turnsOff: [],
          turnsOn: [],
          changes: [],
          blocksInstall: false,
        },
        {
          values: ['Trial'],
          summary: 'The install stops at a launch condition',
          certainty: 'certain',
          turnsOff: [],
          turnsOn: [],
          changes: [],
          blocksInstall: true,
        },
      ],
    },
  ],
};

describe('options tab in chromium', () => {
  it('builds the install command from the chosen values', async () => {
    const app = await openApp({ handlers: { options_map: () => answer } });
    const { page } = app;
    await push(page, 'open-file', '/d/options-demo.msi');
    await page.click('.tab[data-tab="x-options"]');
    await page.waitForSelector('.opt-prop');
    expect(await page.textContent('.opt .ov-summary')).toBe(
      '2 properties · 40 what-if analyses in 7.3 s',
    );
    await page.click('.opt-prop[data-prop="EDITION"] .opt-use[data-value="Pro"]');
    await page.click('.opt-prop[data-prop="INSTALLDESKTOPSHORTCUT"] .opt-use[data-value=""]');
    expect(await page.textContent('.opt-command')).toBe(
      'msiexec /i "options-demo.msi" /qn /norestart EDITION=Pro INSTALLDESKTOPSHORTCUT=""',
    );
    await page.click('.opt-prop[data-prop="EDITION"] .opt-effect.has-detail');
    await page.screenshot({ path: '/tmp/ui-options.png' });
    // A second visit draws the same answer and choices without asking again.
    await page.click('.tab[data-tab="x-overview"]');
    await page.click('.tab[data-tab="x-options"]');
    await page.waitForSelector('.opt-prop');
    expect(await page.textContent('.opt-command')).toBe(
      'msiexec /i "options-demo.msi" /qn /norestart EDITION=Pro INSTALLDESKTOPSHORTCUT=""',
    );
    expect(callsOf(app, 'options_map')).toEqual([{ path: '/d/options-demo.msi', transforms: [] }]);
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    await page.screenshot({ path: '/tmp/ui-options-light.png' });
    expect(callsOf(app, 'log_error')).toEqual([]);
    await app.close();
  });
});
