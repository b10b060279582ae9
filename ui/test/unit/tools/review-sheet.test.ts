import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Change, Report } from '../../../src/model/report';
import { resetSettingsCache } from '../../../src/settings/settings';
import { printHtml } from '../../../src/tools/print';
import { openReviewSheetDialog } from '../../../src/tools/review-dialog';
import {
  SHEET_CSS,
  SIGNOFF_CATEGORIES,
  escapeSheetHtml,
  findOwnUpdater,
  reviewSheetFileName,
  reviewSheetHtml,
  truncateText,
  vbscriptActionCounts,
  type SheetHashes,
} from '../../../src/tools/review-sheet';
import { renderSheetPreview } from '../../../src/tools/sheet-preview';
import { deferred, fakeHost, flush, reportOf } from '../fake-host';

vi.mock('../../../src/tools/print', () => ({ printHtml: vi.fn() }));

const change = (
  category: Change['category'],
  summary: string,
  extra: Partial<Change> = {},
): Change => ({
  category,
  certainty: 'certain',
  summary,
  evidence: [],
  ...extra,
});

/** A report with facts, two transforms, 14 services, custom actions, deployment facts and a warning. */
function richReport(): Report {
  const r = reportOf('Contoso Agent.msi');
  r.file.size = 1234567;
  r.kind.builtWith = 'WiX Toolset';
  r.facts = [
    { label: 'Product name', value: '', certainty: 'certain', evidence: [] },
    { label: 'Product', value: 'Contoso <Agent>', certainty: 'certain', evidence: [] },
    { label: 'Version', value: '4.2.0', certainty: 'certain', evidence: [] },
    { label: 'Publisher', value: "O'Brien & Co", certainty: 'certain', evidence: [] },
  ];
  r.transforms = [
    { name: 'site.mst', path: '/files/site.mst', size: 10 },
    { name: 'lang.mst', size: 5 },
  ];
  r.signature = {
    status: 'valid',
    statusText: 'Valid signature',
    signer: 'Contoso Ltd',
    timestamp: '2026-01-02',
    revocationChecked: false,
    evidence: [],
  };
  r.changes = [
    change('service', 'Installs service <script>alert(1)</script>', {
      target: 'C:\\' + 'x'.repeat(297),
      condition: 'NOT Installed',
      context: 'LocalSystem',
      certainty: 'likely',
    }),
    change('service', 'Installs service ContosoUpdate', { certainty: 'cant-tell' }),
    ...Array.from({ length: 12 }, (_, i) => change('service', `Service ${i + 3}`)),
    change('runs-code', 'Runs setup helper', { target: 'helper.exe /quiet' }),
    change('files', 'Copies 12 files'),
  ];
  r.tabs = [
    {
      id: 'msi',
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
            ['A', 'VBScript (stored)', 'InstallExecuteSequence'],
            ['B', 'VBScript (file)', 'not scheduled'],
            ['C', 'JScript', 'InstallExecuteSequence'],
            ['D', 'VBScript', 'InstallUISequence'],
          ],
        },
      ],
    },
  ];
  r.commands = [
    {
      label: 'Silent install',
      command: 'msiexec /i "Contoso Agent.msi" /qn',
      certainty: 'certain',
      basis: '',
    },
    { label: 'Silent uninstall', command: null, certainty: 'cant-tell', basis: '' },
  ];
  r.deploy = {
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
        value: 'VersionNT >= 600',
        certainty: 'certain',
        met: null,
        architectures: [],
      },
    ],
    detection: [
      {
        kind: 'productCode',
        title: 'MSI product code',
        certainty: 'certain',
        basis: '',
        productCode: '{1234}',
        productVersion: '4.2.0',
        check32BitOn64System: false,
        evidence: [],
      },
    ],
    updater: {
      verdict: 'optional',
      certainty: 'likely',
      summary: 'Ships an updater service',
      parts: [],
      switches: [
        { setting: 'AUTOUPDATE=0', turns: 'off', effect: '', certainty: 'certain', basis: '' },
        { setting: 'AUTOUPDATE=1', turns: 'on', effect: '', certainty: 'certain', basis: '' },
      ],
      note: 'Checks weekly',
    },
  };
  r.notes = [
    {
      level: 'warn',
      title: 'Unsigned helper',
      detail: 'helper.exe has no signature',
      evidence: [],
    },
    { level: 'info', title: 'Not a warning', evidence: [] },
  ];
  return r;
}

const hashes: SheetHashes = {
  sha256: 'ab'.repeat(32),
  sha1: 'cd'.repeat(20),
  transforms: ['ef'.repeat(32), null],
};

/** The text between two markers of the sheet, the first included. */
function piece(html: string, from: string, to: string): string {
  const start = html.indexOf(from);
  const end = html.indexOf(to, start + 1);
  expect(start, from).toBeGreaterThanOrEqual(0);
  expect(end, to).toBeGreaterThan(start);
  return html.slice(start, end);
}

beforeEach(() => {
  document.body.replaceChildren();
  localStorage.clear();
  resetSettingsCache();
  vi.mocked(printHtml).mockClear();
});

describe('review sheet helpers', () => {
  it('escapes, truncates, counts VBScript actions and finds an own updater', () => {
    expect(escapeSheetHtml('<b>"it\'s" & </b>')).toBe(
      '&lt;b&gt;&quot;it&#39;s&quot; &amp; &lt;/b&gt;',
    );
    expect(escapeSheetHtml(null)).toBe('');
    const cut = truncateText('x'.repeat(300), 220);
    expect([cut.length, cut.endsWith('x…')]).toEqual([220, true]);
    expect(truncateText('x'.repeat(220), 220)).toBe('x'.repeat(220));
    expect(truncateText('😀'.repeat(5), 5)).toBe('😀'.repeat(5));
    expect(truncateText('😀'.repeat(6), 5)).toBe('😀'.repeat(4) + '…');
    expect(vbscriptActionCounts(richReport())).toEqual({ count: 3, scheduled: 2 });
    expect(vbscriptActionCounts(reportOf('a.msi'))).toEqual({ count: 0, scheduled: 0 });
    expect(findOwnUpdater(richReport())?.summary).toBe('Installs service ContosoUpdate');
    const byTarget = reportOf('a.exe');
    byTarget.changes = [
      change('runs-code', 'Updater', { target: 'x' }),
      change('scheduled-task', 'Task', { target: 'C:\\UPDATE.exe' }),
    ];
    expect(findOwnUpdater(byTarget)?.summary).toBe('Task');
    expect(SIGNOFF_CATEGORIES).toHaveLength(14);
    expect(reviewSheetFileName('Contoso Agent+ü.1.2.msi')).toBe(
      'Contoso Agent_.1.2 - review sheet.html',
    );
  });

  it('writes the head, identity, tiles, sign-off, code, deploy, warnings and footer of a full report', () => {
    const html = reviewSheetHtml(richReport(), hashes, '2026-12-18');
    expect(piece(html, '<!doctype html>', '<body>')).toBe(
      '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Review: Contoso &lt;Agent&gt; 4.2.0</title>' +
        `<style>${SHEET_CSS}</style></head>`,
    );
    expect(piece(html, '<body>', '<h2>')).toBe(
      '<body><div class="sheet"><h1>Contoso &lt;Agent&gt; 4.2.0</h1>' +
        '<div class="sub">Package review · 2026-12-18 · read from the installer with site.mst, lang.mst applied, which was not run</div>',
    );
    expect(piece(html, '<h2>Package', '<h2>At a glance')).toBe(
      '<h2>Package</h2><table class="ident">' +
        '<tr><th>File</th><td>Contoso Agent.msi</td></tr>' +
        '<tr><th>Transform</th><td>site.mst <span class="when">(applied in memory; everything below includes its edits)</span>' +
        `<div>SHA-256 <code>${'ef'.repeat(32)}</code></div></td></tr>` +
        '<tr><th>Transform</th><td>lang.mst <span class="when">(applied in memory; everything below includes its edits)</span>' +
        '<div>SHA-256 <span class="none">not computed</span></div></td></tr>' +
        '<tr><th>Type</th><td>MSI package, built with WiX Toolset</td></tr>' +
        '<tr><th>Publisher</th><td>O&#39;Brien &amp; Co</td></tr>' +
        '<tr><th>Size</th><td>1,234,567 bytes</td></tr>' +
        `<tr><th>SHA-256</th><td><code>${'ab'.repeat(32)}</code></td></tr>` +
        '<tr><th>Signature</th><td>Valid signature, signed by <b>Contoso Ltd</b>, timestamp 2026-01-02. Checked offline; revocation not checked.</td></tr>' +
        '</table>',
    );
    expect(piece(html, '<h2>At a glance', '<h2>What it adds')).toBe(
      '<h2>At a glance</h2><div class="tiles">' +
        '<div class="tile hit"><b>14</b>Services</div>' +
        '<div class="tile zero"><b>0</b>Drivers</div>' +
        '<div class="tile zero"><b>0</b>Firewall rules</div>' +
        '<div class="tile zero"><b>0</b>Scheduled tasks</div>' +
        '<div class="tile zero"><b>0</b>Starts at sign-in</div>' +
        '<div class="tile zero"><b>0</b>Root certificates</div>' +
        '<div class="tile zero"><b>0</b>Defender exclusions</div>' +
        '<div class="tile zero"><b>0</b>User accounts</div>' +
        '<div class="tile zero"><b>0</b>Browser extensions</div>' +
        '<div class="tile zero"><b>0</b>Downloads while installing</div>' +
        '<div class="tile hit"><b>3 (2 run)</b>VBScript actions</div>' +
        '<div class="tile hit"><b>yes</b>Own updater</div>' +
        '</div>',
    );
    const signoff = piece(html, '<h2>What it adds', '<h2>Code it runs');
    expect(
      signoff.startsWith(
        '<h2>What it adds that needs sign-off</h2><h3>Background services (14)</h3><table class="lines">' +
          '<tr><td class="c"><span class="cert likely">Likely</span></td>' +
          '<td class="what">Installs service &lt;script&gt;alert(1)&lt;/script&gt;</td>' +
          `<td><code>C:\\${'x'.repeat(216)}…</code><div class="when">When: NOT Installed</div><div class="when">As: LocalSystem</div></td></tr>` +
          '<tr><td class="c"><span class="cert cant-tell">Can\'t tell</span></td><td class="what">Installs service ContosoUpdate</td><td></td></tr>',
      ),
    ).toBe(true);
    expect(signoff.match(/<tr>/g)).toHaveLength(12);
    expect(
      signoff.endsWith(
        '<td class="what">Service 12</td><td></td></tr></table><p class="none">and 2 more in the full report.</p>',
      ),
    ).toBe(true);
    expect(piece(html, '<h2>Code it runs', '<h2>Deploy')).toBe(
      '<h2>Code it runs during install (1)</h2><table class="lines">' +
        '<tr><td class="c"><span class="cert certain">Certain</span></td><td class="what">Runs setup helper</td><td><code>helper.exe /quiet</code></td></tr></table>' +
        '<div class="warn"><b>3 VBScript custom actions.</b> Microsoft plans to stop enabling VBScript by default around 2027, and says these may stop working then.</div>',
    );
    expect(piece(html, '<h2>Deploy', '<h2>Warnings')).toBe(
      '<h2>Deploy</h2><table class="deploy">' +
        '<tr><th>Install command</th><td><code>msiexec /i &quot;Contoso Agent.msi&quot; /qn</code> <span class="cert certain">Certain</span></td></tr>' +
        '<tr><th>Uninstall command</th><td><span class="none">can\'t tell</span></td></tr>' +
        '<tr><th>Install behaviour</th><td>System <span class="cert certain">Certain</span></td></tr>' +
        '<tr><th>Return codes</th><td>0 success, 3010 softReboot <span class="cert likely">Likely</span></td></tr>' +
        '<tr><th>Detection</th><td>MSI product code <span class="cert certain">Certain</span><div><code>MSI product code {1234}, version &gt;= 4.2.0</code></div></td></tr>' +
        '<tr><th>Launch condition</th><td>VersionNT &gt;= 600 <span class="when">(decided at install time)</span></td></tr>' +
        '<tr><th>Updater</th><td>Updater off by default <span class="cert likely">Likely</span><div>Ships an updater service</div>' +
        '<div><code>AUTOUPDATE=0</code> turns it off <span class="cert certain">Certain</span></div><div class="when">Checks weekly</div></td></tr>' +
        '</table>',
    );
    expect(piece(html, '<h2>Warnings', '<div class="signoff">')).toBe(
      '<h2>Warnings</h2><div class="warn"><b>Unsigned helper</b> helper.exe has no signature</div>',
    );
    expect(html.slice(html.indexOf('<div class="signoff">'))).toBe(
      '<div class="signoff"><h2>Sign-off</h2><table>' +
        '<tr><th>Reviewed by</th><td></td></tr><tr><th>Decision (approve / reject)</th><td></td></tr>' +
        '<tr><th>Date</th><td></td></tr><tr><th>Change ticket</th><td></td></tr><tr><th>Notes</th><td></td></tr></table></div>' +
        '<footer><span class="cert certain">Certain</span> Read from the installer\'s own data &nbsp; ' +
        '<span class="cert likely">Likely</span> Inferred: a string in the code, a convention, an imported API &nbsp; ' +
        '<span class="cert cant-tell">Can\'t tell</span> The installer doesn\'t say; not decidable from the file' +
        '<br>Generated by Tarnsight from the installer file, without running it. ' +
        "Behaviour decided at install time by the installer's own code can't be read from the file.</footer>" +
        '</div></body></html>',
    );
  });

  it('falls back to the file name and says what is missing for a bare report', () => {
    const bare = reportOf('setup.exe', 'exe');
    bare.deploy = { requirements: [], detection: [] };
    const html = reviewSheetHtml(bare, null, '2026-12-18');
    expect(html).toContain('<title>Review: setup.exe</title>');
    expect(html).toContain(
      '<h1>setup.exe</h1><div class="sub">Package review · 2026-12-18 · read from the installer, which was not run</div>',
    );
    expect(html).not.toContain('<th>Publisher</th>');
    expect(html).toContain(
      '<tr><th>SHA-256</th><td><span class="none">not computed</span></td></tr>',
    );
    expect(html).toContain(
      '<tr><th>Signature</th><td><span class="none">not checked</span></td></tr>',
    );
    expect(html).toContain(
      '<div class="tile zero"><b>0</b>VBScript actions</div><div class="tile zero"><b>none seen</b>Own updater</div>',
    );
    expect(html).toContain(
      '<p class="none">Nothing of these kinds: no services, drivers, firewall rules, tasks, startup entries, certificates, exclusions, accounts, extensions or downloads were found.</p>',
    );
    expect(html).toContain(
      '<h2>Code it runs during install (0)</h2><p class="none">None found.</p><h2>Deploy</h2>',
    );
    expect(html).toContain(
      '<table class="deploy"><tr><td class="none" colspan="2">No deployment details can be read from this file.</td></tr></table>',
    );
    expect(html).not.toContain('<h2>Warnings</h2>');
    expect(html).not.toContain('class="warn"');
  });

  it('writes the requirement phrases, the detection note and the scheduled-only VBScript count', () => {
    const r = reportOf('a.msi');
    r.deploy = {
      requirements: [true, false].map((met) => ({
        label: 'Architecture',
        value: 'x64',
        certainty: 'certain' as const,
        met,
        architectures: [],
      })),
      detection: [],
      detectionNote: 'No product code',
    };
    r.tabs = [
      {
        id: 't',
        title: 'T',
        blocks: [
          {
            type: 'table',
            id: 'msi-custom-actions',
            title: '',
            columns: [{ name: 'Kind', kind: 'text' }],
            rows: [['VBScript']],
          },
        ],
      },
    ];
    const html = reviewSheetHtml(r, null, '2026-12-18');
    expect(html).toContain(
      '<td>x64 <span class="when">(holds on 64-bit Windows 10/11)</span></td>',
    );
    expect(html).toContain(
      '<td>x64 <span class="when">(fails on 64-bit Windows 10/11)</span></td>',
    );
    expect(html).toContain('<tr><th>Detection</th><td>No product code</td></tr>');
    expect(html).not.toContain('No deployment details');
    expect(html).toContain('<div class="tile hit"><b>1 (0 run)</b>VBScript actions</div>');
    expect(html).toContain('<b>1 VBScript custom action.</b>');
  });

  it('starts and ends its style sheet with a line break, the rules in order', () => {
    expect(
      SHEET_CSS.startsWith(
        '\n@page { size: A4; margin: 14mm 14mm 16mm; }\n* { box-sizing: border-box; }\n',
      ),
    ).toBe(true);
    expect(
      SHEET_CSS.endsWith(
        '\nfooter { margin-top: 14px; font-size: 8.5pt; color: #555; border-top: 1px solid #ccc; padding-top: 5px; }\n',
      ),
    ).toBe(true);
    expect(SHEET_CSS.match(/\{/g)).toHaveLength(30);
  });
});

describe('sheet preview', () => {
  it('keeps only the allowed elements, their class and a cell colspan, in a shadow root', () => {
    const host = document.createElement('div');
    renderSheetPreview(
      host,
      '<html><head><style>.a { color: red; }</style><script>window.ran = 1</script></head><body>' +
        '<div class="a" id="x" onclick="window.ran = 2" style="color: blue">ok <img src="x" onerror="window.ran = 3">' +
        '<a href="https://example.test/">link <b>inside</b></a><!-- note --><b title="t">bold</b></div>' +
        '<table><tr><td colspan="2" rowspan="3">cell</td><th colspan="2">head</th></tr></table>' +
        '<iframe src="about:blank"></iframe><svg><script>window.ran = 4</script></svg><footer>end</footer></body></html>',
    );
    const root = host.shadowRoot!;
    expect(root.innerHTML).toBe(
      '<style>.a { color: red; }</style><div class="sheet-page"><div class="a">ok <b>bold</b></div>' +
        '<table><tbody><tr><td colspan="2">cell</td><th>head</th></tr></tbody></table><footer>end</footer></div>',
    );
    renderSheetPreview(host, '<p>second</p>');
    expect(host.shadowRoot).toBe(root);
    expect(root.innerHTML).toBe('<div class="sheet-page"><p>second</p></div>');
    expect((window as unknown as { ran?: number }).ran).toBeUndefined();
  });

  it('shows a summary holding markup as text', () => {
    const host = document.createElement('div');
    renderSheetPreview(host, reviewSheetHtml(richReport(), null, '2026-12-18'));
    const root = host.shadowRoot!;
    expect(root.querySelector('script')).toBeNull();
    expect(root.querySelector('td.what')!.textContent).toBe(
      'Installs service <script>alert(1)</script>',
    );
    expect(root.querySelectorAll('.tile')).toHaveLength(12);
    expect(root.querySelector('style')!.textContent).toBe(SHEET_CSS);
  });
});

describe('review sheet dialog', () => {
  const button = (label: string) =>
    Array.from(document.querySelectorAll<HTMLButtonElement>('button')).find(
      (b) => b.textContent === label,
    )!;
  const sha = (root: ShadowRoot) =>
    Array.from(root.querySelectorAll('.ident tr'))
      .find((tr) => tr.querySelector('th')!.textContent === 'SHA-256')!
      .querySelector('td')!;

  it('previews at once, redraws with the hashes, prints and saves the current sheet', async () => {
    const file = deferred<{ sha256: string; sha1: string }>();
    const site = deferred<{ sha256: string; sha1: string }>();
    const hashFile = vi.fn((path: string) =>
      path === '/files/site.mst' ? site.promise : file.promise,
    );
    const host = fakeHost({ hashFile });
    const report = richReport();
    openReviewSheetDialog(host, { report, path: '/files/Contoso Agent.msi' });
    expect(document.querySelector('.modal-title')!.textContent).toBe('Review Sheet');
    expect(document.querySelector('.tool-file-name')!.textContent).toBe(
      'Contoso Agent.msi + site.mst + lang.mst',
    );
    expect(document.querySelector('.review-body .tool-progress')!.textContent).toBe(
      "Computing the file's SHA-256…",
    );
    const preview = document.querySelector('.review-preview')!;
    expect([preview.getAttribute('role'), preview.getAttribute('aria-label')]).toEqual([
      'document',
      'Review sheet preview',
    ]);
    expect(sha(preview.shadowRoot!).textContent).toBe('not computed');
    expect(hashFile.mock.calls.map((c) => c[0])).toEqual([
      '/files/site.mst',
      '/files/Contoso Agent.msi',
    ]);
    expect(
      Array.from(document.querySelectorAll('.modal-btn')).map((b) => [
        b.textContent,
        b.classList.contains('primary'),
      ]),
    ).toEqual([
      ['Print / Save as PDF', false],
      ['Save HTML…', true],
      ['Close', false],
    ]);

    button('Print / Save as PDF').click();
    expect(vi.mocked(printHtml).mock.calls[0]![0]).toContain(
      '<span class="none">not computed</span>',
    );
    file.resolve({ sha256: 'ab'.repeat(32), sha1: 'cd'.repeat(20) });
    await flush();
    expect(sha(preview.shadowRoot!).textContent).toBe('not computed');
    site.resolve({ sha256: 'ef'.repeat(32), sha1: '00'.repeat(20) });
    await flush();
    expect(document.querySelector('.review-body .tool-progress')!.textContent).toBe('');
    expect(sha(preview.shadowRoot!).textContent).toBe('ab'.repeat(32));
    expect(
      Array.from(preview.shadowRoot!.querySelectorAll('.ident td div')).map((d) => d.textContent),
    ).toEqual([`SHA-256 ${'ef'.repeat(32)}`, 'SHA-256 not computed']);

    button('Save HTML…').click();
    await flush();
    const [name, text] = vi.mocked(host.saveTextFile).mock.calls[0]!;
    expect(name).toBe('Contoso Agent - review sheet.html');
    expect(text).toBe(
      reviewSheetHtml(
        report,
        { sha256: 'ab'.repeat(32), sha1: 'cd'.repeat(20), transforms: ['ef'.repeat(32), null] },
        new Date().toISOString().slice(0, 10),
      ),
    );
    expect(button('Saved')).toBeDefined();
    button('Print / Save as PDF').click();
    expect(vi.mocked(printHtml).mock.calls[1]![0]).toBe(text);
  });

  it('keeps "not computed" and says why when the file cannot be hashed; a cancelled save keeps the label', async () => {
    const host = fakeHost({
      hashFile: vi.fn(async () => Promise.reject('/a.msi: gone')),
      saveTextFile: vi.fn(async () => false),
    });
    openReviewSheetDialog(host, { report: reportOf('a.msi'), path: '/a.msi' });
    await flush();
    const progress = document.querySelector('.review-body .tool-progress')!;
    expect([progress.textContent, progress.classList.contains('tool-progress-error')]).toEqual([
      "Couldn't hash the file: /a.msi: gone",
      true,
    ]);
    expect(sha(document.querySelector('.review-preview')!.shadowRoot!).textContent).toBe(
      'not computed',
    );
    button('Save HTML…').click();
    await flush();
    expect(host.saveTextFile).toHaveBeenCalledWith(
      'a - review sheet.html',
      expect.stringContaining('not computed'),
    );
    expect(button('Save HTML…')).toBeDefined();
  });
});
