import { describe, expect, it } from 'vitest';
import type { Report } from '../../../src/model/report';
import {
  compareDottedVersions,
  compareFileName,
  comparisonSummary,
  deployRows,
  isNewerReport,
  lineTags,
  quietTransformLine,
  quietTransformText,
  sideDescription,
  sideNames,
  wordDiff,
} from '../../../src/views/compare/compare-logic';
import { reportOf } from '../fake-host';
import { comparison, side } from './fixtures';

describe('versions', () => {
  it.each([
    ['1.9', '1.10', -1],
    ['1.10', '1.9', 1],
    ['1.2', '1.2.0', 0],
    [' 1.2 ', '1.2', 0],
    ['1.0-beta', '1.0', null],
    ['1..2', '1.2', null],
    [undefined, '1.2', null],
    ['', '1', null],
  ])('%j against %j gives %j', (a, b, expected) => {
    expect(compareDottedVersions(a, b)).toBe(expected);
  });

  it('orders reports by the first version fact that has a value', () => {
    const a = reportOf('a.msi', 'msi', '1.10');
    const b = reportOf('b.msi', 'msi', '1.9');
    expect(isNewerReport(a, b)).toBe(true);
    expect(isNewerReport(b, a)).toBe(false);
    b.facts = [
      { label: 'Version', value: '', certainty: 'certain', evidence: [] },
      { label: 'Product version', value: '2.0', certainty: 'certain', evidence: [] },
    ];
    expect(isNewerReport(b, a)).toBe(true);
  });
});

describe('side names and line tags', () => {
  it.each([
    ['1.9', '1.10', null, ['Old', 'New'], ['Was', 'Now']],
    ['1.10', '1.9', null, ['Left', 'Right'], ['Left', 'Right']],
    ['1.2', '1.2.0', null, ['Left', 'Right'], ['Left', 'Right']],
    ['1.0-beta', '1.1', null, ['Left', 'Right'], ['Left', 'Right']],
    [
      '1.0',
      '2.0',
      { mst: 'fix.mst' },
      ['Without the transform', 'With fix.mst'],
      ['Without', 'With'],
    ],
  ])('%s and %s', (a, b, transform, names, tags) => {
    const c = comparison(a, b);
    expect(sideNames(c, transform)).toEqual(names);
    expect(lineTags(c, transform)).toEqual(tags);
  });

  it('describes a side with its transforms and its version when there is one', () => {
    const s = side('base.msi', '3.1');
    s.transforms = [{ name: 'lang.mst', size: 5 }];
    expect(sideDescription(s)).toBe('base.msi + lang.mst (MSI package, version 3.1)');
    expect(sideDescription(side('x.exe', undefined, 'nsis'))).toBe('x.exe (NSIS package)');
  });
});

describe('wordDiff', () => {
  it('marks only the digit that changed', () => {
    const d = wordDiff('Installs service Foo 1.2', 'Installs service Foo 1.3');
    expect(d.old).toEqual([
      { text: 'Installs service Foo 1.', changed: false },
      { text: '2', changed: true },
    ]);
    expect(d.new).toEqual([
      { text: 'Installs service Foo 1.', changed: false },
      { text: '3', changed: true },
    ]);
  });

  it('gives equal texts one unchanged segment', () => {
    expect(wordDiff('same text', 'same text')).toEqual({
      old: [{ text: 'same text', changed: false }],
      new: [{ text: 'same text', changed: false }],
    });
  });

  it('highlights texts whole above the token limit', () => {
    const a = Array.from({ length: 300 }, (_, i) => `a${i}`).join(' '); // 599 tokens
    const b = Array.from({ length: 250 }, (_, i) => `a${i}`).join(' '); // 499 tokens
    expect(wordDiff(a + ' x', b).old).toEqual([{ text: a + ' x', changed: true }]);
    expect(wordDiff(a + ' x', b).new).toEqual([{ text: b, changed: true }]);
    // Just below the limit the common part stays unmarked.
    const small = wordDiff('x y z', 'x y');
    expect(small.old).toEqual([
      { text: 'x y', changed: false },
      { text: ' z', changed: true },
    ]);
  });

  it('drops the old token first on a tie and marks what one side lacks', () => {
    expect(wordDiff('a', 'b')).toEqual({
      old: [{ text: 'a', changed: true }],
      new: [{ text: 'b', changed: true }],
    });
    expect(wordDiff('', 'new words').new).toEqual([{ text: 'new words', changed: true }]);
    expect(wordDiff('C:\\Program Files\\A', 'C:\\Program Files\\B').old.at(-1)).toEqual({
      text: 'A',
      changed: true,
    });
  });
});

function deployReport(name: string, init: Partial<Report>): Report {
  return { ...reportOf(name), ...init };
}

describe('deployRows', () => {
  it('treats commands that differ only by their own file names as equal', () => {
    const a = deployReport('app-1.0.msi', {
      commands: [
        {
          label: 'Silent install',
          command: 'msiexec /i "app-1.0.msi" /qn',
          certainty: 'certain',
          basis: '',
        },
      ],
    });
    const b = deployReport('App-2.0.MSI', {
      commands: [
        {
          label: 'Silent install',
          command: 'msiexec /i App-2.0.MSI /qn',
          certainty: 'certain',
          basis: '',
        },
      ],
    });
    const rows = deployRows(a, b);
    expect(rows.map((r) => r.field)).toEqual([
      'Install command',
      'Uninstall command',
      'Install behaviour',
      'Restart behaviour',
      'Return codes',
      'Minimum operating system',
      'Detection',
      'Requirements',
    ]);
    expect(rows[0]).toEqual({
      field: 'Install command',
      old: 'msiexec /i "app-1.0.msi" /qn',
      new: 'msiexec /i App-2.0.MSI /qn',
      differs: false,
    });
    expect(rows[1]).toEqual({ field: 'Uninstall command', old: '-', new: '-', differs: false });
  });

  it('sorts return codes, tells an empty list from a missing one, and marks failing requirements', () => {
    const a = deployReport('a.msi', {
      deploy: {
        returnCodes: {
          codes: [
            { code: 3010, kind: 'softReboot', meaning: '' },
            { code: 0, kind: 'success', meaning: '' },
          ],
          certainty: 'certain',
          basis: '',
        },
        requirements: [
          { label: 'Architecture', value: 'x64', certainty: 'certain', architectures: ['x64'] },
          {
            label: 'Windows',
            value: 'Windows 7 only',
            certainty: 'certain',
            met: false,
            architectures: [],
          },
        ],
        detection: [],
        detectionNote: 'No rule',
      },
    });
    const b = deployReport('b.msi', {
      deploy: {
        returnCodes: { codes: [], certainty: 'certain', basis: '' },
        requirements: [],
        detection: [],
      },
    });
    const rows = Object.fromEntries(deployRows(a, b).map((r) => [r.field, r]));
    expect(rows['Return codes']).toMatchObject({
      old: '0 success, 3010 softReboot',
      new: '',
      differs: true,
    });
    expect(rows['Requirements']).toMatchObject({
      old: 'Architecture: x64\nWindows: Windows 7 only (fails on Windows 10/11)',
      new: '-',
      differs: true,
    });
    expect(rows['Detection']).toMatchObject({ old: 'No rule', new: '-' });
    expect(deployRows(b, reportOf('c.msi')).find((r) => r.field === 'Return codes')).toMatchObject({
      old: '',
      new: '-',
    });
  });
});

describe('comparisonSummary', () => {
  const change = {
    category: 'files' as const,
    certainty: 'certain' as const,
    summary: 's',
    evidence: [],
  };
  const verdict = (level: 'action' | 'review' | 'info') => ({
    id: level,
    level,
    title: 't',
    action: 'a',
    certainty: 'certain' as const,
  });
  it.each([
    [comparison('1', '2', { unchanged: 0 }), 'No differences · 0 the same'],
    [comparison('1', '2', { unchanged: 12, verdicts: [verdict('info')] }), '12 the same'],
    [
      comparison('1', '2', {
        unchanged: 120,
        verdicts: [verdict('action'), verdict('action'), verdict('review'), verdict('info')],
        changes: [
          { kind: 'changed', category: 'files', old: change, new: change },
          { kind: 'added', category: 'files', new: change },
          { kind: 'changed', category: 'files', old: change, new: change },
          { kind: 'changed', category: 'files', old: change, new: change },
        ],
      }),
      '2 to act on · 1 to review · 3 changed, 1 added · 120 the same',
    ],
    [
      comparison('1', '2', { changes: [{ kind: 'removed', category: 'files', old: change }] }),
      '1 removed · 0 the same',
    ],
  ])('%#', (c, text) => {
    expect(comparisonSummary(c)).toBe(text);
  });
});

describe('a transform that changes no declared change', () => {
  const edits = (rows: number, totalRows?: number) => ({
    id: 'mst-edits',
    title: 'Edits',
    columns: [],
    rows: Array.from({ length: rows }, () => ['LaunchCondition', 'x', 'Changed']),
    ...(totalRows === undefined ? {} : { totalRows }),
  });
  it.each([
    [null, 'The transform changes nothing the package does.'],
    [edits(0), 'The transform changes nothing the package does.'],
    [edits(1), 'No change the package declares; 1 table edit, see below'],
    [edits(500, 812), 'No change the package declares; 812 table edits, see below'],
  ])('%#', (table, headline) => {
    expect(quietTransformText(table)).toBe(headline);
  });
  it('says the same where the changed lines stand', () => {
    expect(quietTransformLine(edits(3))).toBe(
      'Nothing: no change the package declares; 3 table edits, see below.',
    );
    expect(quietTransformLine(null)).toBe(
      'Nothing: the transform changes nothing the package does.',
    );
  });
});

describe('compareFileName', () => {
  it.each([
    [
      'My Setup (x64) release.msi',
      'setup-3.msi',
      undefined,
      'My Setup _x64_ release vs setup-3 - Tarnsight.md',
    ],
    ['base.msi', 'base.msi', 'de-DE.mst', 'base + de-DE - Tarnsight.md'],
    ['no extension', 'a.b.c.exe', undefined, 'no extension vs a.b.c - Tarnsight.md'],
    ['Ünïcode/..\\x.msi', 'b.msi', undefined, '_n_code_.._x vs b - Tarnsight.md'],
  ])('%s and %s', (a, b, mst, name) => {
    expect(compareFileName(a, b, mst)).toBe(name);
  });
});
