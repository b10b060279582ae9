import { afterAll, describe, expect, it } from 'vitest';
import { callsOf, closeBrowser, openApp, push, stubReport } from '../harness';

afterAll(closeBrowser);

const change = (category: string, summary: string, extra: Record<string, unknown> = {}) => ({
  category,
  certainty: 'certain',
  summary,
  evidence: [],
  ...extra,
});

/** A report with something in every part of the sheet, and a summary holding a script. */
function sheetReport(): Record<string, unknown> {
  const report = stubReport('/d/Contoso Agent.msi');
  report['file'] = { name: 'Contoso Agent.msi', path: '/d/Contoso Agent.msi', size: 4_718_592 };
  report['kind'] = {
    id: 'msi',
    label: 'MSI package',
    builtWith: 'WiX Toolset',
    certainty: 'certain',
    evidence: [],
  };
  report['facts'] = [
    { label: 'Product', value: 'Contoso Agent', certainty: 'certain', evidence: [] },
    { label: 'Version', value: '4.2.0', certainty: 'certain', evidence: [] },
    { label: 'Publisher', value: 'Contoso Ltd', certainty: 'certain', evidence: [] },
  ];
  report['signature'] = {
    status: 'valid',
    statusText: 'Valid signature',
    signer: 'Contoso Ltd',
    timestamp: '2026-03-02 10:14 UTC',
    revocationChecked: false,
    evidence: [],
  };
  report['changes'] = [
    change('service', 'Installs service ContosoUpdate <script>window.__ran = 1</script>', {
      target: 'C:\\Program Files\\Contoso\\update.exe',
      condition: 'NOT Installed',
      context: 'LocalSystem',
    }),
    change('service', 'Starts service ContosoAgent', {
      certainty: 'likely',
      target: 'C:\\Program Files\\Contoso\\agent.exe',
    }),
    change('firewall', 'Opens TCP port 8443 inbound', { certainty: 'likely' }),
    change('runs-code', 'Runs custom action SetupHelper', {
      target: 'helper.exe /quiet',
      certainty: 'cant-tell',
    }),
  ];
  report['tabs'] = [
    {
      id: 'tables',
      title: 'Tables',
      blocks: [
        {
          type: 'table',
          id: 'msi-custom-actions',
          title: 'Custom actions',
          columns: [
            { name: 'Action', kind: 'text' },
            { name: 'Kind', kind: 'text' },
            { name: 'When', kind: 'text' },
          ],
          rows: [
            ['CheckOld', 'VBScript (stored)', 'InstallExecuteSequence'],
            ['Cleanup', 'VBScript (file)', 'not scheduled'],
          ],
        },
      ],
    },
  ];
  report['commands'] = [
    {
      label: 'Silent install',
      command: 'msiexec /i "Contoso Agent.msi" /qn /norestart',
      certainty: 'certain',
      basis: '',
    },
  ];
  report['deploy'] = {
    runAs: { value: 'system', label: 'System', certainty: 'certain', basis: '' },
    returnCodes: {
      codes: [
        { code: 0, kind: 'success', meaning: '' },
        { code: 3010, kind: 'softReboot', meaning: '' },
      ],
      certainty: 'likely',
      basis: '',
    },
    requirements: [
      {
        label: 'Launch condition',
        value: 'VersionNT >= 601',
        certainty: 'certain',
        met: true,
        architectures: [],
      },
    ],
    detection: [
      {
        kind: 'productCode',
        title: 'MSI product code',
        certainty: 'certain',
        basis: '',
        productCode: '{6F1C0D4E-1111-2222-3333-444455556666}',
        productVersion: '4.2.0',
        check32BitOn64System: false,
        evidence: [],
      },
    ],
  };
  report['notes'] = [
    {
      level: 'warn',
      title: 'Unsigned helper',
      detail: 'helper.exe carries no signature.',
      evidence: [],
    },
  ];
  return report;
}

describe('review sheet in chromium', () => {
  it('previews the sheet on white in both palettes, fills in the hash, prints through a frame that goes and saves', async () => {
    let release: () => void = () => undefined;
    const hashed = new Promise<void>((r) => (release = r));
    const app = await openApp({
      width: 1280,
      height: 860,
      handlers: {
        inspect: () => sheetReport(),
        hash_file: async () => {
          await hashed;
          return {
            sha256: '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08',
            sha1: 'a94a8fe5ccb19ba61c4c0873d391e987982fbbd3',
          };
        },
        save_text_as: () => true,
      },
    });
    const { page } = app;
    await push(page, 'open-file', '/d/Contoso Agent.msi');
    await page.waitForSelector('.overview-title');
    await page.click('.menu-label:has-text("Tools")');
    await page.click('.menu-item:has-text("Review Sheet")');
    await page.waitForSelector('.review-preview');
    const sha = () =>
      page.$eval(
        '.review-preview',
        (p) =>
          Array.from(p.shadowRoot!.querySelectorAll('.ident tr'))
            .find((tr) => tr.querySelector('th')!.textContent === 'SHA-256')!
            .querySelector('td')!.textContent,
      );
    expect(await sha()).toBe('not computed');
    expect(await page.textContent('.review-body .tool-progress')).toBe(
      "Computing the file's SHA-256…",
    );
    release();
    await page.waitForFunction(
      () => document.querySelector('.review-body .tool-progress')!.textContent === '',
    );
    expect(await sha()).toBe('9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08');
    expect(callsOf(app, 'hash_file')).toEqual([{ path: '/d/Contoso Agent.msi' }]);

    const look = await page.$eval('.review-preview', (p) => {
      const style = getComputedStyle(p);
      const tile = p.shadowRoot!.querySelector('.tile.hit')!;
      return {
        width: p.closest('.modal')!.getBoundingClientRect().width,
        background: style.backgroundColor,
        color: style.color,
        tileBorder: getComputedStyle(tile).borderTopColor,
        scripts: p.shadowRoot!.querySelectorAll('script').length,
        summary: p.shadowRoot!.querySelector('td.what')!.textContent,
      };
    });
    expect(look).toEqual({
      width: 640,
      background: 'rgb(255, 255, 255)',
      color: 'rgb(17, 17, 17)',
      tileBorder: 'rgb(178, 107, 0)',
      scripts: 0,
      summary: 'Installs service ContosoUpdate <script>window.__ran = 1</script>',
    });
    expect(
      await page.evaluate(() => (window as unknown as { __ran?: number }).__ran),
    ).toBeUndefined();
    expect(await page.$eval('.modal', (m) => m.getBoundingClientRect().height)).toBeLessThanOrEqual(
      860,
    );
    await page.screenshot({ path: '/tmp/ui-review-dark.png' });
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    expect(await page.$eval('.review-preview', (p) => getComputedStyle(p).backgroundColor)).toBe(
      'rgb(255, 255, 255)',
    );
    // The shot once the buttons' colour transition has ended.
    await page.waitForFunction(() => document.getAnimations().length === 0);
    await page.screenshot({ path: '/tmp/ui-review-light.png' });
    await page.$eval('.review-preview', (p) =>
      p.shadowRoot!.querySelector('.deploy')!.scrollIntoView(),
    );
    await page.screenshot({ path: '/tmp/ui-review-deploy-light.png' });

    // Each print makes its own frame, which goes when printing ends.
    await page.evaluate(() => {
      const w = window as unknown as { frames: number };
      w.frames = 0;
      new MutationObserver((records) => {
        for (const r of records)
          for (const n of Array.from(r.addedNodes))
            if (n instanceof HTMLIFrameElement) w.frames += 1;
      }).observe(document.body, { childList: true });
    });
    await page.click('.modal-btn:has-text("Print / Save as PDF")');
    await page.waitForFunction(() => (window as unknown as { frames: number }).frames === 1);
    const printed = await page.$eval('iframe', (f) => {
      const doc = f.contentDocument!;
      return {
        title: doc.title,
        sha: doc.querySelector('.ident code')?.textContent,
        a4: doc.querySelector('head style')!.textContent.includes('size: A4;'),
      };
    });
    expect(printed).toEqual({
      title: 'Review: Contoso Agent 4.2.0',
      sha: '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08',
      a4: true,
    });
    // Headless Chromium never ends printing by itself; the end is reported here.
    await page.$eval('iframe', (f) => f.contentWindow!.dispatchEvent(new Event('afterprint')));
    expect(await page.$('iframe')).toBeNull();

    await page.click('.modal-btn:has-text("Save HTML…")');
    await page.waitForSelector('.modal-btn:has-text("Saved")');
    const saved = callsOf(app, 'save_text_as')[0]!;
    expect(saved['defaultName']).toBe('Contoso Agent - review sheet.html');
    expect(String(saved['contents'])).toContain('<h1>Contoso Agent 4.2.0</h1>');
    expect(callsOf(app, 'log_error')).toEqual([]);
    await app.close();
  });
});
