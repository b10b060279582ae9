import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Extracted, Payload, Report } from '../../../src/model/report';
import { formatByteCount, isByteCount } from '../../../src/report/byte-count';
import {
  hashName,
  isWindowsProgram,
  renderPayloads,
  showExtractResult,
  type EmbeddedHost,
} from '../../../src/views/inspector/embedded';
import { fakeHost, flush } from '../fake-host';

const payload = (id: string, name: string, extra: Partial<Payload> = {}): Payload => ({
  id,
  name,
  kind: 'msi',
  location: 'in the bundle',
  inspectable: true,
  ...extra,
});

function view(payloads: Payload[], overrides: Partial<EmbeddedHost> = {}): EmbeddedHost {
  const report = {
    file: { name: 'b.exe', size: 1 },
    kind: { id: 'exe', label: '', certainty: 'certain', evidence: [] },
    facts: [],
    changes: [],
    notes: [],
    tabs: [],
    payloads,
  } as Report;
  return {
    host: fakeHost({ savePayload: vi.fn(async () => null) }),
    report,
    path: '/b.exe',
    hasPeregrim: false,
    stepIn: vi.fn(),
    showBytes: vi.fn(),
    peregrimButton: () => document.createElement('button'),
    getPeregrimLink: () => document.createElement('button'),
    ...overrides,
  };
}

const extracted = (extra: Partial<Extracted>): Extracted => ({
  folder: 'C:\\out\\a files',
  skipped: [],
  listed: 3,
  written: 3,
  bytes: 2048,
  renamed: 0,
  ...extra,
});

beforeEach(() => document.body.replaceChildren());

describe('embedded tab', () => {
  it('offers no step in, save or companion for an external payload, but its bytes', () => {
    const body = document.createElement('div');
    const v = view([payload('burn:ux:external:x', 'x.msi', { offset: 16, size: 0 })], {
      hasPeregrim: true,
    });
    renderPayloads(v, body);
    const row = body.querySelector('.pl-row')!;
    expect(row.className).toBe('pl-row external');
    expect(
      Array.from(row.querySelectorAll('.pl-actions button')).map((b) => b.textContent),
    ).toEqual(['Bytes']);
    (row.querySelector('.pl-actions button') as HTMLElement).click();
    expect(v.showBytes).toHaveBeenCalledWith(16, 1);
  });

  it('pairs copies with the same hash behind the first inspectable one', () => {
    const body = document.createElement('div');
    renderPayloads(
      view([
        payload('a', 'one.cab', { declaredHash: 'sha256:ab', inspectable: false, kind: 'cab' }),
        payload('b', 'two.msi', { declaredHash: 'sha256:ab' }),
        payload('c', 'solo.dll', { kind: 'dll' }),
      ]),
      body,
    );
    expect(body.querySelector('.ov-summary')!.textContent).toBe(
      '3 listed · 1 duplicate paired into 2 rows · 2 can be stepped into',
    );
    const group = body.querySelector<HTMLElement>('.pl-row.paired')!;
    expect(group.dataset['n']).toBe('2');
    expect(group.querySelector('.pl-full')!.textContent).toBe('one.cab, two.msi');
    expect(group.querySelector('.pl-meta')!.textContent).toBe(
      'Same bytes (installer records the same SHA-256 hash)',
    );
    expect(group.querySelector('.pl-kind')!.textContent).toBe('msi');
    expect(body.querySelector('.ov-hidden')!.textContent).toContain(
      '1 of these is a Windows program.',
    );
  });

  it('shows a size beyond 2^53 exactly, as the back end sends it', () => {
    const body = document.createElement('div');
    renderPayloads(
      view([
        payload('inno:file:0', 'huge.exe', { kind: 'exe', size: '9223372036854775807' }),
        payload('inno:file:1', 'small.exe', { kind: 'exe', size: 2048 }),
      ]),
      body,
    );
    const metas = Array.from(body.querySelectorAll('.pl-meta')).map((m) => m.textContent);
    expect(metas[0]).toBe('in the bundle · 9,223,372,036,854,775,807 B');
    expect(metas[1]).toBe('in the bundle · 2.0 KB');
    expect(formatByteCount('9007199254740993')).toBe('9,007,199,254,740,993 B');
    expect(isByteCount('12x')).toBe(false);
  });

  // Drawing 3000 rows takes jsdom about 15 s on a busy machine: this test has
  // six times that.
  it('draws at most 3000 rows', () => {
    const body = document.createElement('div');
    renderPayloads(
      view(Array.from({ length: 3001 }, (_, i) => payload(`p${i}`, `f${i}.msi`))),
      body,
    );
    expect(body.querySelectorAll('.pl-row')).toHaveLength(3000);
    expect(body.querySelector('.pl-list > .ov-hidden')!.textContent).toBe(
      '1 more. Filter to narrow the list.',
    );
  }, 90_000);

  it('keeps the save label when the dialog is cancelled', async () => {
    const body = document.createElement('div');
    const v = view([payload('p', 'dir\\')]);
    renderPayloads(v, body);
    const save = Array.from(body.querySelectorAll('button')).find(
      (b) => b.textContent === 'Save…',
    )!;
    save.click();
    await flush();
    expect(v.host.savePayload).toHaveBeenCalledWith('/b.exe', 'p', 'payload.bin');
    expect(save.textContent).toBe('Save…');
  });

  it('titles the extraction result by what was written', () => {
    const titles = [
      extracted({}),
      extracted({ written: 2 }),
      extracted({ listed: 1, written: 1 }),
      extracted({ written: 0 }),
    ].map((r) => {
      const close = showExtractResult(r, async () => undefined);
      const title = document.querySelector('.modal-title')!.textContent;
      const buttons = Array.from(document.querySelectorAll('.modal-btn')).map((b) => b.textContent);
      close();
      return [title, buttons.join('|')];
    });
    expect(titles).toEqual([
      ['Extracted all 3 files', 'Open folder|OK'],
      ['Extracted 2 of 3 files', 'Open folder|OK'],
      ['Extracted 1 file', 'Open folder|OK'],
      ['No files were extracted', 'OK'],
    ]);
    showExtractResult(
      extracted({
        renamed: 2,
        skipped: [{ reason: 'Not in a cabinet', count: 4, examples: ['a.dll'] }],
      }),
      async () => undefined,
    );
    expect(document.querySelector('.xa-renamed')!.textContent).toContain(
      '2 files install to a path',
    );
    expect(document.querySelector('.xa-head')!.textContent).toBe('4 not written');
    expect(Array.from(document.querySelectorAll('.xa-example')).map((e) => e.textContent)).toEqual([
      'a.dll',
      'and 3 more',
    ]);
  });

  it('knows programs and hash names', () => {
    expect(isWindowsProgram(payload('a', 'x.SCR', { kind: 'bin' }))).toBe(true);
    expect(isWindowsProgram(payload('a:external:b', 'x.exe', { kind: 'exe' }))).toBe(false);
    expect([hashName('sha1:aa'), hashName('md5:aa')]).toEqual(['SHA-1', 'MD5']);
  });
});
