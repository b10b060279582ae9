import { describe, expect, it } from 'vitest';
import type { ScanSummary } from '../../../src/model/report';
import {
  csvCell,
  finalStatus,
  msisInsideText,
  relativeFolder,
  rowMatchesFilter,
  runningStatus,
  SCAN_CSV_HEADERS,
  scanBanner,
  scanCsv,
  scanCsvFileName,
  scanTableCells,
  scanTitle,
  signatureStatusText,
} from '../../../src/views/scan/scan-logic';
import { scanRow } from './rows';

const summary = (extra: Partial<ScanSummary>): ScanSummary => ({
  root: 'C:\\x',
  files: 0,
  scanned: 0,
  vbscriptPackages: 0,
  vbscriptActions: 0,
  embeddedMsis: 0,
  embeddedUnread: 0,
  embeddedUnreadFiles: 0,
  errors: 0,
  cancelled: false,
  millis: 0,
  ...extra,
});

describe('cells of one row', () => {
  it('fills the table cells', () => {
    const row = scanRow('C:\\Apps\\Sub\\setup.exe', {
      kind: 'nsis',
      kindLabel: 'NSIS installer',
      vbscript: 1,
      embeddedVbscript: 2,
      embeddedMsis: 2,
      embeddedUnread: 1,
      embeddedUnreadWhy: 'too large',
      notable: [
        { category: 'service', count: 2 },
        { category: 'driver', count: 1 },
      ],
      signature: 'not-signed',
      runAs: 'System',
      product: 'Demo',
      version: '1.0',
      installCommand: 'setup.exe /S',
    });
    expect(scanTableCells(row, 'c:\\apps')).toEqual([
      'setup.exe',
      'NSIS installer',
      '2 background services; 1 drivers',
      '3',
      '1 of 2 read · too large',
      'not signed',
      'System',
      'Demo',
      '1.0',
      'setup.exe /S',
      'Sub',
    ]);
    const failed = scanRow('/r/bad.msi', {
      error: 'Not an installer',
      signer: 'ACME',
      signature: 'valid',
    });
    expect(scanTableCells(failed, '/r')).toEqual([
      'bad.msi',
      "Couldn't be read",
      '',
      '',
      '',
      'ACME',
      '',
      '',
      '',
      '',
      '.',
    ]);
  });

  it.each([
    [{ embeddedMsis: 0 }, ''],
    [{ embeddedMsis: 3 }, '3 read'],
    [{ embeddedMsis: 2, embeddedUnread: 1 }, '1 of 2 read'],
    [
      { embeddedMsis: 2, embeddedUnread: 2, embeddedUnreadWhy: 'encrypted' },
      '0 of 2 read · encrypted',
    ],
  ])('MSIs inside %j', (extra, text) => {
    expect(msisInsideText(scanRow('/a.msi', extra))).toBe(text);
  });

  it('names signature states', () => {
    expect(
      ['valid', 'invalid', 'not-signed', 'unchecked', null, 'odd'].map((s) =>
        signatureStatusText(s),
      ),
    ).toEqual(['valid', 'invalid', 'not signed', 'not checked', '', '']);
  });

  it.each([
    ['C:\\Scan\\a.msi', 'C:\\Scan', '.'],
    ['C:\\SCAN\\Sub\\Deep\\a.msi', 'c:\\scan', 'Sub\\Deep'],
    ['C:\\a.msi', 'C:\\', '.'],
    ['/srv/x/y/a.msi', '/srv/x/', 'y'],
    ['D:\\Other\\a.msi', 'C:\\Scan', 'D:\\Other'],
  ])('folder of %s under %s', (path, root, folder) => {
    expect(relativeFolder(scanRow(path), root)).toBe(folder);
  });

  it('passes rows through the chips', () => {
    const rows = [
      scanRow('/a.msi', { vbscript: 1 }),
      scanRow('/b.exe', { embeddedVbscript: 1 }),
      scanRow('/c.exe', { embeddedUnread: 1 }),
      scanRow('/d.msi', { notable: [{ category: 'driver', count: 1 }] }),
      scanRow('/e.msi', { error: 'bad' }),
      scanRow('/f.msi', { error: '' }),
    ];
    const pass = (id: Parameters<typeof rowMatchesFilter>[1]) =>
      rows.filter((r) => rowMatchesFilter(r, id)).map((r) => r.name);
    expect(pass('all')).toHaveLength(6);
    expect(pass('vbscript')).toEqual(['a.msi', 'b.exe']);
    expect(pass('unread')).toEqual(['c.exe']);
    expect(pass('notable')).toEqual(['d.msi']);
    expect(pass('errors')).toEqual(['e.msi']);
  });
});

describe('CSV', () => {
  it.each([
    ['=cmd.msi', "'=cmd.msi"],
    ['a,b', '"a,b"'],
    ['Say "hi", world', '"Say ""hi"", world"'],
    ['-x', "'-x"],
    ['@x,"y"', '"\'@x,""y"""'],
    ['line\nbreak', '"line\nbreak"'],
    ['\tTab', "'\tTab"],
    ['C:\\plain', 'C:\\plain'],
  ])('cell %j', (text, cell) => {
    expect(csvCell(text)).toBe(cell);
  });

  it('writes 22 columns with CR LF after every line', () => {
    const rows = [
      scanRow('C:\\s\\=cmd.msi', {
        product: 'Acme, "Pro"',
        vbscript: 2,
        size: 1234567,
        notable: [{ category: 'firewall', count: 1 }],
      }),
      scanRow('C:\\s\\b.msi', { error: 'Broken' }),
    ];
    const csv = scanCsv(rows);
    const lines = csv.split('\r\n');
    expect(lines).toHaveLength(4);
    expect(lines[3]).toBe('');
    expect(lines[0]).toBe(SCAN_CSV_HEADERS.join(','));
    expect(SCAN_CSV_HEADERS).toHaveLength(22);
    expect(lines[1]).toBe(
      '\'=cmd.msi,MSI package,"Acme, ""Pro""",,,,,,,2,0,0,0,0,0,,1 firewall rules,0,0,,1234567,C:\\s\\=cmd.msi',
    );
    expect(lines[2]!.split(',')[19]).toBe('Broken');
    expect(scanCsv([])).toBe(SCAN_CSV_HEADERS.join(',') + '\r\n');
  });

  it.each([
    ['C:\\', 'Scan: C:', 'C_ - installer scan.csv'],
    ['/home/me/Installers/', 'Scan: Installers', 'Installers - installer scan.csv'],
    ['D:\\Pkgs\\A&B (new)', 'Scan: A&B (new)', 'A_B _new_ - installer scan.csv'],
  ])('title and file name of %s', (root, title, file) => {
    expect(scanTitle(root)).toBe(title);
    expect(scanCsvFileName(scanTitle(root))).toBe(file);
  });
});

describe('status lines', () => {
  it.each([
    [runningStatus(0), 'Looking for installers…'],
    [runningStatus(1), '1 installer read…'],
    [runningStatus(12), '12 installers read…'],
    [finalStatus(summary({ millis: 1234 })), '0 of 0 installers read in 1.2 s'],
    [finalStatus(summary({ files: 1, scanned: 1, millis: 50 })), '1 of 1 installer read in 0.1 s'],
    [
      finalStatus(summary({ files: 9, scanned: 4, errors: 2, cancelled: true, millis: 10_000 })),
      "4 of 9 installers read in 10.0 s · 2 couldn't be read · stopped",
    ],
  ])('%s', (text, expected) => {
    expect(text).toBe(expected);
  });
});

describe('scanBanner', () => {
  it('is null without rows', () => {
    expect(scanBanner([], true)).toBeNull();
  });

  it('counts one VBScript MSI among three, one of them embedded', () => {
    const rows = [
      scanRow('/a.msi', { vbscript: 2 }),
      scanRow('/b.msi'),
      scanRow('/c.exe', { kind: 'nsis', embeddedMsis: 1 }),
    ];
    expect(scanBanner(rows, true)).toEqual({
      level: 'warn',
      title: '1 of 3 MSIs has VBScript custom actions (2 actions)',
      details: [
        'Microsoft plans to stop enabling VBScript by default around 2027, and says these custom actions may stop working then. Use the VBScript filter to list them. 1 of the 3 is inside other installers.',
      ],
    });
  });

  it('adds the unread line to a VBScript banner', () => {
    const rows = [
      scanRow('/a.msi', { vbscript: 1 }),
      scanRow('/b.exe', {
        kind: 'burn',
        embeddedMsis: 3,
        embeddedUnread: 2,
        embeddedWithVbscript: 1,
        embeddedVbscript: 1,
      }),
    ];
    const banner = scanBanner(rows, false)!;
    expect(banner.title).toBe('2 of 2 MSIs have VBScript custom actions (2 actions)');
    expect(banner.details[0]!.endsWith('list them. 1 of the 2 is inside other installers.')).toBe(
      true,
    );
    expect(banner.details[1]).toBe(
      '2 MSIs inside 1 installer were not read, so their custom actions are unknown. Use the MSIs not read filter to list them, with why.',
    );
  });

  it('words the banner without VBScript, running and ended', () => {
    const unread = [
      scanRow('/a.msi'),
      scanRow('/b.exe', { kind: 'burn', embeddedMsis: 1, embeddedUnread: 1 }),
    ];
    expect(scanBanner(unread, true)).toEqual({
      level: 'warn',
      title: '1 MSI inside 1 installer was not read, so its custom actions are unknown.',
      details: [
        'Use the MSIs not read filter to list them, with why.',
        'No VBScript custom actions in the 1 MSI read.',
      ],
    });
    const inside = [scanRow('/a.msi'), scanRow('/b.exe', { kind: 'burn', embeddedMsis: 2 })];
    expect(scanBanner(inside, false)).toEqual({
      level: 'info',
      title: 'No VBScript custom actions so far',
      details: ['2 of the 3 are inside other installers.'],
    });
    expect(scanBanner([scanRow('/x.exe', { kind: 'nsis' })], true)).toEqual({
      level: 'info',
      title: 'No VBScript custom actions in the 0 MSIs read',
      details: [],
    });
  });
});
