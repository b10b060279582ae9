import { describe, expect, it } from 'vitest';
import type { Change, Payload, PropertyOption } from '../../../src/model/report';
import {
  choiceLabel,
  countByCategory,
  formatList,
  headlineText,
  innoCommand,
  isQuietEffect,
  listAsCsv,
  listAsJson,
  listAsText,
  msiCommand,
  pairChanges,
  pairPayloads,
  payloadBaseName,
  propertyArgument,
  type ExportList,
} from '../../../src/report/lists';

const change = (summary: string, extra: Partial<Change> = {}): Change => ({
  category: 'service',
  certainty: 'certain',
  summary,
  evidence: [],
  ...extra,
});
const payload = (id: string, name: string, extra: Partial<Payload> = {}): Payload => ({
  id,
  name,
  kind: 'msi',
  location: '',
  inspectable: true,
  ...extra,
});

describe('pairing', () => {
  it('pairs variants that differ only in a trailing tag', () => {
    const pairs = pairChanges([
      change('Installs svc [x64]', { target: 'a' }),
      change('Installs svc [arm64]', { target: 'a' }),
      change('Installs svc [x86]', { target: 'b' }),
      change('Installs svc', { target: 'a' }),
      change('Lone [tag]'),
    ]);
    expect(pairs.map((p) => [p.summary, p.items.length, p.tags])).toEqual([
      ['Installs svc', 3, ['[x64]', '[arm64]', '#3']],
      ['Installs svc', 1, ['[x86]']],
      ['Lone', 1, ['[tag]']],
    ]);
  });

  it.each([
    ['setup.msi · 2 files', 'setup.msi'],
    ['data.cab (supporting file of setup.msi)', 'data.cab'],
    ['  plain.exe  ', 'plain.exe'],
  ])('base name of %j is %j', (name, base) => {
    expect(payloadBaseName(name)).toBe(base);
  });

  it('groups payloads by hash, then name and size', () => {
    const groups = pairPayloads([
      payload('1', 'a.msi', { declaredHash: 'sha1:aa', size: 5 }),
      payload('2', 'other.msi', { declaredHash: 'sha1:aa' }),
      payload('3', 'B.msi · x64', { size: 9 }),
      payload('4', 'b.msi (supporting file of z)', { size: 9 }),
      payload('5', 'b.msi', { size: 0 }),
      payload('6', 'b.msi', { size: 0 }),
    ]);
    expect(groups.map((g) => [g.items.map((p) => p.id).join(''), g.proof, g.name])).toEqual([
      ['12', 'hash', 'a.msi'],
      ['34', 'name-size', 'B.msi'],
      ['5', null, 'b.msi'],
      ['6', null, 'b.msi'],
    ]);
  });
});

describe('exports', () => {
  const list: ExportList<string[]> = {
    name: 'msi-files',
    fileBase: 'd.msi',
    columns: [
      { header: 'A', value: (r) => r[0] },
      { header: 'Bee', value: (r) => r[1] ?? null },
    ],
    rows: [
      ['=cmd', 'x'],
      ['a"b', undefined as unknown as string],
      ['long,one\nline', 'y'],
    ],
    meta: { file: 'd.msi', table: 'File' },
  };

  it('writes text with padded columns, or bare values for one column', () => {
    // The first column is as wide as its longest cell (13 characters, the line break included).
    expect(listAsText(list)).toBe(
      ['A'.padEnd(13) + '  Bee', '=cmd'.padEnd(13) + '  x', 'a"b', 'long,one\nline  y'].join('\n'),
    );
    expect(listAsText({ ...list, columns: [list.columns[0]!] })).toBe('=cmd\na"b\nlong,one\nline');
  });

  it('quotes every CSV cell and guards formulas', () => {
    expect(listAsCsv(list)).toBe('"A","Bee"\n"\'=cmd","x"\n"a""b",""\n"long,one\nline","y"');
    const risky = ['+1', '-1', '@x', '\tx', '\rx'].map((t) =>
      listAsCsv({ ...list, columns: [list.columns[0]!], rows: [[t]] }),
    );
    expect(risky.map((t) => t.split('\n')[1])).toEqual([
      '"\'+1"',
      '"\'-1"',
      '"\'@x"',
      '"\'\tx"',
      '"\'\rx"',
    ]);
  });

  it('writes JSON with type, count, meta, then rows', () => {
    const json = JSON.parse(listAsJson(list)) as { rows: unknown[] };
    expect(Object.keys(json)).toEqual(['type', 'count', 'file', 'table', 'rows']);
    expect(json.rows[1]).toEqual({ A: 'a"b', Bee: '' });
    expect(formatList(list, 'other')).toBe(listAsJson(list));
  });
});

describe('headline', () => {
  it('follows the table order and the certainty words', () => {
    const counts = countByCategory([
      change('a'),
      change('b'),
      change('c', { category: 'starts-at-sign-in', certainty: 'likely' }),
      change('d', { category: 'permissions', certainty: 'cant-tell' }),
      change('e', { category: 'files' }),
    ]);
    expect(headlineText(counts)).toBe(
      'Declares 1 likely startup entry, 2 services, 1 possible permission change',
    );
    expect(headlineText(countByCategory([change('f', { category: 'files' })]))).toBe('');
  });
});

describe('command builders', () => {
  it.each([
    ['DIR', 'C:\\Program Files\\X', 'DIR="C:\\Program Files\\X"'],
    ['Q', 'a"b', 'Q="a""b"'],
    ['E', '', 'E=""'],
    ['W', 'word', 'W=word'],
  ])('propertyArgument(%s, %j)', (name, value, text) => {
    expect(propertyArgument(name, value)).toBe(text);
  });

  it('builds msiexec and Inno command lines', () => {
    expect(
      msiCommand(
        'msiexec /i "a.msi" /qn',
        new Map([
          ['A', '1'],
          ['B', ''],
        ]),
      ),
    ).toBe('msiexec /i "a.msi" /qn A=1 B=""');
    const option = (name: string, group: string, def?: string): PropertyOption => ({
      name,
      group,
      default: def ?? null,
      secure: false,
      usedIn: [],
      truthOnly: false,
      effects: [],
    });
    const options = [
      option('desktop', 'task'),
      option('quick', 'task'),
      option('main', 'component', 'selected'),
      option('extra', 'component'),
    ];
    expect(innoCommand('setup.exe /VERYSILENT', options, new Map([['task:desktop', 'off']]))).toBe(
      'setup.exe /VERYSILENT /MERGETASKS="!desktop"',
    );
    expect(innoCommand('s', options, new Map([['component:extra', 'on']]))).toBe(
      's /COMPONENTS="main,extra"',
    );
    expect(choiceLabel(options[0]!, 'off')).toBe('unticked');
    expect(choiceLabel(options[2]!, 'on')).toBe('selected');
    expect(choiceLabel(option('P', undefined as unknown as string), '')).toBe('""');
  });

  it('calls an effect quiet only when it changes nothing', () => {
    const quiet = {
      values: [],
      summary: '',
      certainty: 'certain' as const,
      turnsOff: [],
      turnsOn: [],
      changes: [],
      blocksInstall: false,
    };
    expect(isQuietEffect(quiet)).toBe(true);
    expect(isQuietEffect({ ...quiet, componentsOn: ['x'] })).toBe(false);
    expect(isQuietEffect({ ...quiet, blocksInstall: true })).toBe(false);
  });
});
