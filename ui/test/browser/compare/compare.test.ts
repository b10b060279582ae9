import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { callsOf, closeBrowser, distDir, fixture, openApp, push, stubReport } from '../harness';

afterAll(closeBrowser);

const shots = join(distDir, '..', 'ui-shots');

function shot(page: import('playwright-core').Page, name: string): Promise<Buffer> {
  mkdirSync(shots, { recursive: true });
  return page.screenshot({ path: join(shots, `${name}.png`), fullPage: false });
}

const change = (category: string, summary: string, extra: Record<string, unknown> = {}) => ({
  category,
  certainty: 'certain',
  summary,
  evidence: [],
  ...extra,
});

/** A comparison with a 41-line group, a files group, a verdict naming it, and 35 embedded files. */
function bigComparison(
  a: Record<string, unknown>,
  b: Record<string, unknown>,
): Record<string, unknown> {
  const side = (r: Record<string, unknown>, version: string) => ({
    file: r['file'],
    kind: r['kind'],
    version,
  });
  const services = Array.from({ length: 41 }, (_, i) => ({
    kind: 'changed',
    category: 'service',
    old: change('service', `Installs service Svc${i} 1.2`),
    new: change('service', `Installs service Svc${i} 1.3`, {
      certainty: i === 0 ? 'likely' : 'certain',
    }),
  }));
  return {
    old: side(a, '1.9'),
    new: side(b, '1.10'),
    verdicts: [
      {
        id: 'added-files',
        level: 'action',
        title: 'New files',
        action: 'Check the files.',
        certainty: 'certain',
        category: 'files',
      },
      {
        id: 'min-os',
        level: 'review',
        title: 'Minimum Windows',
        action: 'Check.',
        certainty: 'likely',
        new: '5.2',
      },
    ],
    changes: [
      ...services,
      {
        kind: 'added',
        category: 'files',
        new: change('files', 'Writes new.dll', { target: 'C:\\App\\new.dll' }),
      },
      { kind: 'removed', category: 'files', old: change('files', 'Writes old.dll') },
      { kind: 'added', category: 'shortcut', new: change('shortcut', 'Adds a desktop shortcut') },
    ],
    facts: [{ label: 'Publisher', old: 'Line one\nLine two', new: 'Other' }],
    payloads: Array.from({ length: 35 }, (_, i) => ({
      kind: i === 0 ? 'changed' : 'added',
      old:
        i === 0
          ? {
              id: 'p0',
              name: 'same.cab',
              kind: 'cab',
              location: '',
              inspectable: false,
              size: 2048,
            }
          : null,
      new: {
        id: `p${i}`,
        name: i === 0 ? 'same.cab' : `file${i}.bin`,
        kind: 'file',
        location: '',
        inspectable: false,
        size: 2048,
      },
    })),
    unchanged: 1,
  };
}

const groupState = (page: import('playwright-core').Page) =>
  page.$$eval('.cmp-group', (groups) =>
    groups.map(
      (g) =>
        `${(g as HTMLElement).dataset['category']}:${g.classList.contains('collapsed') ? 'closed' : 'open'}`,
    ),
  );

describe('compare view in chromium', () => {
  it('shows the real Demo App comparison with the lower version on the left', async (context) => {
    const answer = fixture('compare/demo.msi-vs-demo-1.3.0.msi.json') as
      Record<string, unknown> | undefined;
    if (!answer || !fixture('reports/demo.msi.json')) return context.skip();
    // The engine's answer for 1.2.3 → 1.3.0; asked the other way round, its sides exchanged.
    const compare = (a: Record<string, unknown>) =>
      (a['old'] as { file: { name: string } }).file.name === 'demo.msi'
        ? answer
        : { ...answer, old: answer['new'], new: answer['old'] };
    const app = await openApp({ handlers: { compare_reports: compare, save_text_as: () => true } });
    const { page } = app;
    // Dropped newer first: the tab still puts 1.2.3 on the left.
    await push(page, 'drag', {
      type: 'drop',
      paths: ['/fixtures/demo-1.3.0.msi', '/fixtures/demo.msi'],
    });
    await page.waitForSelector('.cmp-header');
    const asked = callsOf(app, 'compare_reports')[0]!;
    expect((asked['old'] as { file: { name: string } }).file.name).toBe('demo.msi');
    expect(await page.$$eval('.cmp-side-label', (els) => els.map((e) => e.textContent))).toEqual([
      'Old',
      'New',
    ]);
    expect(callsOf(app, 'window_set_title').at(-1)).toEqual({
      title: 'demo.msi vs demo-1.3.0.msi - Tarnsight',
    });
    expect(await page.$$eval('.cmp-table:first-of-type tbody tr', (rows) => rows.length)).toBe(8);
    const headings = await page.$$eval('.cmp-body h2', (els) => els.map((e) => e.textContent));
    expect(headings.slice(0, 3)).toEqual([
      'To act on',
      'What it does differently',
      'Deploy, side by side',
    ]);
    await shot(page, 'compare-demo');
    await page.click('.cmp-actions button:has-text("Save…")');
    await page.waitForSelector('.cmp-actions button:has-text("Saved")');
    const saved = callsOf(app, 'save_text_as')[0]!;
    expect(saved['defaultName']).toBe('demo vs demo-1.3.0 - Tarnsight.md');
    const ticket = String(saved['contents']);
    expect(ticket.startsWith('# demo.msi → demo-1.3.0.msi\n\n- **Old:** demo.msi (')).toBe(true);
    expect(ticket.endsWith('---\nGenerated by Tarnsight without running either installer.')).toBe(
      true,
    );

    await page.click('.cmp-actions button:has-text("Swap")');
    await page.waitForFunction(
      () => document.querySelector('.cmp-side-label')?.textContent === 'Left',
    );
    const swapped = callsOf(app, 'compare_reports')[1]!;
    expect((swapped['old'] as { file: { name: string } }).file.name).toBe('demo-1.3.0.msi');
    expect(callsOf(app, 'inspect')).toHaveLength(2);
    expect(callsOf(app, 'log_error')).toEqual([]);
    await app.close();
  });

  it('folds big groups, filters lines, reveals a category and lists embedded files', async () => {
    const app = await openApp({
      handlers: {
        compare_reports: (a) =>
          bigComparison(a['old'] as Record<string, unknown>, a['new'] as Record<string, unknown>),
      },
    });
    const { page } = app;
    await push(page, 'drag', { type: 'drop', paths: ['/d/a.msi', '/d/b.msi'] });
    await page.waitForSelector('.cmp-group');
    expect(await groupState(page)).toEqual(['service:closed', 'files:closed', 'shortcut:open']);
    expect(await page.$$eval('.cmp-chip', (els) => els.map((e) => e.textContent))).toEqual([
      '~ 41 changed',
      '+ 2 added',
      '\u2212 1 removed',
    ]);
    expect(await page.textContent('.cmp-group[data-category="service"] .cmp-tally')).toBe('~41');
    expect(await page.textContent('.cmp-unchanged')).toBe('1 other change is the same in both.');
    expect(await page.textContent('.cmp-verdict:nth-child(2) .cmp-values')).toBe('none → 5.2');

    // The word diff marks only the version digit; certainties that differ tag the old block.
    await page.click('.cmp-group[data-category="service"] .cmp-group-head');
    const first = page.locator('.cmp-group[data-category="service"] .cmp-row').first();
    expect(await first.locator('.del').allTextContents()).toEqual(['2']);
    expect(await first.locator('.ins').allTextContents()).toEqual(['3']);
    expect(await first.locator('.cmp-tag').allTextContents()).toEqual(['Was (certain)', 'Now']);

    await page.fill('.cmp .search-input', 'Svc4');
    await page.waitForFunction(() => document.querySelectorAll('.cmp-row').length === 2);
    expect(await groupState(page)).toEqual(['service:open']);
    await page.fill('.cmp .search-input', 'nothing like this');
    await page.waitForFunction(
      () => document.querySelector('.cmp-empty')?.textContent === 'No lines match the filter.',
    );
    await page.click('.cmp-chip.added');
    expect(await page.getAttribute('.cmp-chip.added', 'aria-pressed')).toBe('false');

    await page.click('.cmp-verdict .cmp-reveal');
    expect(await page.textContent('.cmp-verdict .cmp-reveal')).toBe('Show the files lines');
    expect(await page.inputValue('.cmp .search-input')).toBe('');
    expect(await page.$$eval('.cmp-chip.on', (els) => els.length)).toBe(3);
    expect(await groupState(page)).toEqual(['service:closed', 'files:open', 'shortcut:open']);
    expect(await page.getAttribute('.cmp-group[data-category="files"]', 'class')).toContain(
      'flash',
    );
    // The flash goes after 1.2 s; the wait allows 25 times that.
    await page.waitForFunction(() => !document.querySelector('.cmp-group.flash'), undefined, {
      timeout: 30_000,
    });

    expect(await page.$$eval('.cmp-payload', (els) => els.length)).toBe(30);
    expect(await page.textContent('.cmp-payload .cmp-payload-size')).toBe(
      '2.0 KB → 2.0 KB (same size, new content)',
    );
    await page.click('.cmp-more:has-text("Show all 35")');
    expect(await page.$$eval('.cmp-payload', (els) => els.length)).toBe(35);
    // The facts table keeps the line break.
    expect(
      await page.$eval(
        '.cmp-table:nth-of-type(2) td:nth-child(2)',
        (td) => (td as HTMLElement).innerText,
      ),
    ).toBe('Line one\nLine two');
    await page.$eval('.cmp-body', (el) => (el.scrollTop = 0));
    await shot(page, 'compare-groups');
    expect(callsOf(app, 'log_error')).toEqual([]);
    await app.close();
  });

  it('stacks the header at 900 px and shows transform mode', async () => {
    const app = await openApp({
      width: 880,
      handlers: {
        inspect: (a) => stubReport(String(a['path'])),
        inspect_with_transforms: (a) => {
          const r = stubReport(String(a['path']));
          r['notes'] = [
            {
              level: 'warn',
              title: 'Turns off the reboot prompt',
              detail: 'REBOOT=ReallySuppress',
              evidence: [],
            },
          ];
          return r;
        },
        transform_edits: () => ({ error: 'The transform does not fit this package.' }),
      },
    });
    const { page } = app;
    await push(page, 'drag', { type: 'drop', paths: ['/d/fix.MST', '/d/base.msi'] });
    await page.waitForSelector('.cmp.cmp-transform');
    const sides = await page.$eval(
      '.cmp-sides',
      (el) => el.getBoundingClientRect().toJSON() as DOMRect,
    );
    const actions = await page.$eval(
      '.cmp-actions',
      (el) => el.getBoundingClientRect().toJSON() as DOMRect,
    );
    expect(actions.top).toBeGreaterThanOrEqual(sides.bottom);
    expect(actions.left).toBeLessThan(40);
    expect(
      await page.$$eval('.cmp-actions button', (els) => els.map((e) => e.textContent)),
    ).toEqual(['Open with transform', 'Copy as Markdown', 'Save…']);
    expect(await page.$$eval('.cmp-side-label', (els) => els.map((e) => e.textContent))).toEqual([
      'Without the transform',
      'With fix.MST',
    ]);
    expect(await page.textContent('.cmp-summary')).toBe(
      'The transform changes nothing the package does.',
    );
    expect(await page.textContent('.cmp-body .ov-note.warn .ov-note-title')).toBe(
      'Turns off the reboot prompt',
    );
    expect(await page.textContent('.cmp-body')).toContain(
      "Couldn't list the edits: The transform does not fit this package.",
    );
    await shot(page, 'compare-transform-narrow');
    await page.setViewportSize({ width: 1200, height: 760 });
    const wide = await page.$eval(
      '.cmp-actions',
      (el) => el.getBoundingClientRect().toJSON() as DOMRect,
    );
    expect(wide.top).toBeLessThan(sides.bottom);
    await app.close();
  });

  it.each([
    [1, 2 + 28 + 26],
    [40, 2 + 320],
  ])(
    'gives %i table edits a box that shows them under a long comparison',
    async (count, boxHeight) => {
      const row = (i: number) => [
        'Property',
        `InstallShieldTempProp${i === 0 ? '' : i}`,
        'Add row',
        'Value=1',
      ];
      const app = await openApp({
        handlers: {
          transform_edits: () => ({
            id: 'mst-edits',
            title: 'Transform edits',
            columns: ['Table', 'Row', 'Edit', 'Values'].map((name) => ({ name, kind: 'text' })),
            rows: Array.from({ length: count }, (_, i) => row(i)),
          }),
          // Thirty changed lines, so the body scrolls and its parts would be squeezed.
          compare_reports: (a) => ({
            ...bigComparison(
              a['old'] as Record<string, unknown>,
              a['new'] as Record<string, unknown>,
            ),
            changes: Array.from({ length: 30 }, (_, i) => ({
              kind: 'changed',
              category: 'shortcut',
              old: change('shortcut', `Link ${i} a`),
              new: change('shortcut', `Link ${i} b`),
            })),
          }),
        },
      });
      const { page } = app;
      await push(page, 'drag', { type: 'drop', paths: ['/d/fix.mst', '/d/base.msi'] });
      await page.waitForSelector('.cmp-edits .vt-row');
      expect(await page.$eval('.cmp-body', (el) => el.scrollHeight > el.clientHeight)).toBe(true);
      await page.$eval('.cmp-edits', (el) => el.scrollIntoView());
      const box = await page.$eval('.cmp-edits', (el) => el.getBoundingClientRect().height);
      expect(Math.round(box)).toBe(boxHeight);
      const first = await page.$eval('.cmp-edits .vt-row', (el) => {
        const r = el.getBoundingClientRect();
        return {
          height: r.height,
          text: (el as HTMLElement).innerText,
          hit: document.elementFromPoint(r.left + 20, r.top + 10) === el.firstElementChild,
        };
      });
      expect(first.height).toBe(26);
      expect(first.text).toContain('InstallShieldTempProp');
      expect(first.hit).toBe(true);
      await app.close();
    },
  );
});
