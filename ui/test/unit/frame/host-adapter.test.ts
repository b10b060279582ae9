import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The adapter keeps page-wide state (automation flag, channels), so each test
// loads a fresh copy of the modules.
type Handler = (args: Record<string, unknown>) => unknown;
let calls: { path: string; args: Record<string, unknown> }[];
let handlers: Record<string, Handler>;

function answer(value: unknown, status = 200): Response {
  if (value instanceof Uint8Array) return new Response(value as unknown as BodyInit, { status });
  return new Response(
    typeof value === 'string' && status !== 200 ? value : JSON.stringify(value ?? null),
    { status },
  );
}

beforeEach(() => {
  vi.resetModules();
  calls = [];
  handlers = {
    '/__ipc/e2e_mode': () => false,
    '/__ipc/file_size': (a) => {
      if (String(a['path']).includes('missing')) throw new Error('no such file');
      return 42;
    },
  };
  vi.stubGlobal('fetch', async (input: string, init: RequestInit) => {
    const args = JSON.parse((init.body as string | undefined) ?? '{}') as Record<string, unknown>;
    calls.push({ path: input, args });
    expect((init.headers as Record<string, string>)['X-Tarnsight-IPC']).toBe('1');
    const handler = handlers[input];
    if (!handler) return answer(`Command ${input} not found`, 400);
    try {
      return answer(await handler(args));
    } catch (failure) {
      return answer(String((failure as Error).message), 400);
    }
  });
  delete window.__vantorE2E;
});

afterEach(() => vi.unstubAllGlobals());

async function loadHost() {
  const mod = await import('../../../src/host/host-api');
  return { host: mod.getHost(), mod };
}
const push = (kind: string, payload: unknown) =>
  window.__tarnsightHost!.deliver(kind, JSON.stringify(payload));
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('host adapter', () => {
  it('passes a failure on as the back end sentence', async () => {
    handlers['/__ipc/inspect'] = () => {
      throw new Error('The file is gone.');
    };
    const { host } = await loadHost();
    await expect(host.inspect('/x.msi')).rejects.toBe('The file is gone.');
  });

  it('sends each report its own stamp with every later read of its file', async () => {
    let stamp = 'first';
    const report = () => ({ file: { name: 'a.msi', path: '/a.msi', size: 3 }, stamp });
    handlers['/__ipc/inspect'] = report;
    handlers['/__ipc/hash_file'] = () => ({ sha256: 'x', sha1: 'y' });
    handlers['/__ipc/msi_table'] = () => ({ id: 't', title: 'T', columns: [], rows: [] });
    handlers['/__ipc/inspect_payload'] = () => ({
      report: report(),
      path: '/copy.msi',
      stamp: 'copy',
    });
    const { host, mod } = await loadHost();
    const first = await host.inspect('/a.msi');
    stamp = 'second';
    const second = await host.inspect('/a.msi');
    // The stamp stays off the report, so that a saved report does not carry it.
    expect('stamp' in first).toBe(false);
    expect(mod.reportStamp(first)).toBe('first');
    await mod.stampedHost(host, first).hashFile('/a.msi');
    expect(calls.at(-1)!.args).toEqual({ path: '/a.msi', stamp: 'first' });
    await mod.stampedHost(host, second).msiTable('/a.msi', 'File');
    expect(calls.at(-1)!.args).toEqual({
      path: '/a.msi',
      table: 'File',
      transforms: [],
      stamp: 'second',
    });
    const stepped = await mod.stampedHost(host, first).inspectPayload('/a.msi', 'p', 'b.msi');
    expect(calls.at(-1)!.args['stamp']).toBe('first');
    expect(mod.reportStamp(stepped.report)).toBe('copy');
    // A report without one reads as before.
    const plain = { ...first };
    expect(mod.stampedHost(host, plain)).toBe(host);
    await host.hashFile('/a.msi');
    expect(calls.at(-1)!.args).toEqual({ path: '/a.msi' });
  });

  it('answers read_range as bytes', async () => {
    handlers['/__ipc/read_range'] = () => new Uint8Array([1, 2, 3]);
    const { host } = await loadHost();
    expect(Array.from(await host.readRange('/x', 0, 3))).toEqual([1, 2, 3]);
  });

  it('uses queued answers in automation mode, then refuses', async () => {
    handlers['/__ipc/e2e_mode'] = () => true;
    handlers['/__ipc/save_text_as'] = () => true;
    window.__vantorE2E = { answers: ['/tmp/a.msi', null, '/tmp/out.txt'] };
    const { host } = await loadHost();
    expect(await host.pickFile()).toEqual({ name: 'a.msi', path: '/tmp/a.msi', size: 42 });
    expect(await host.pickFile()).toBeNull();
    await host.saveTextFile('r.txt', 'x');
    expect(calls.at(-1)!.args).toEqual({
      defaultName: 'r.txt',
      contents: 'x',
      inTest: true,
      testAnswer: '/tmp/out.txt',
    });
    await expect(host.pickFolder()).rejects.toBe('test mode: no dialog answer queued');
    expect(calls.some((c) => c.path.startsWith('/__shell/'))).toBe(false);
  });

  it('asks the real dialog with the open-dialog filters outside automation', async () => {
    handlers['/__shell/dialog_open'] = () => '/d/setup.exe';
    const { host } = await loadHost();
    expect((await host.pickFile({ inDownloads: true }))?.name).toBe('setup.exe');
    const dialog = calls.find((c) => c.path === '/__shell/dialog_open')!.args;
    expect(dialog['title']).toBe('Open an installer');
    expect(dialog['inDownloads']).toBe(true);
    const filters = dialog['filters'] as { name: string; extensions: string[] }[];
    expect(filters[0]!.extensions).toHaveLength(8);
    expect(filters[0]!.extensions).not.toContain('mst');
    expect(filters[1]).toEqual({ name: 'All Files', extensions: ['*'] });
    await host.pickFileOf(['mst'], 'Apply');
    expect(calls.at(-2)!.args['filters']).toEqual([{ name: '.mst', extensions: ['mst'] }]);
  });

  it('hands drops over in order without unreadable paths, folders apart', async () => {
    const { host } = await loadHost();
    const got: string[][] = [];
    host.onFileDropped((files, folders) => got.push([...files.map((f) => f.name), ...folders]));
    push('drag', { type: 'drop', paths: ['/a/one.msi', '/a/missing.exe', '/a/three.mst'] });
    push('drag', { type: 'drop', paths: ['/a/missing.msi'] });
    push('drag', { type: 'drop', paths: ['/a/dir', '/a/one.msi'], folders: ['/a/dir'] });
    push('drag', { type: 'drop', paths: ['/a/dir'], folders: ['/a/dir'] });
    await flush();
    await flush();
    expect(got).toHaveLength(3);
    expect(got).toEqual(
      expect.arrayContaining([['one.msi', 'three.mst'], ['one.msi', '/a/dir'], ['/a/dir']]),
    );
  });

  it('reports drag hover for enter and over only', async () => {
    const { host } = await loadHost();
    const seen: boolean[] = [];
    host.onDragHover((h) => seen.push(h));
    for (const type of ['enter', 'over', 'leave', 'drop']) push('drag', { type, paths: [] });
    expect(seen).toEqual([true, true, false, false]);
  });

  it('subscribes before draining handed-over files, in order', async () => {
    let subscribedFirst = false;
    handlers['/__ipc/opens_ready'] = () => {
      push('open-file', '/late/c.msi');
      subscribedFirst = true;
      return ['/q/a.msi', '/q/missing.msi', '/q/b.msi'];
    };
    const { host } = await loadHost();
    const got: string[] = [];
    host.onOpenFile((f) => got.push(f.path));
    for (let i = 0; i < 10; i += 1) await flush();
    expect(subscribedFirst).toBe(true);
    expect(got).toEqual(['/late/c.msi', '/q/a.msi', '/q/b.msi']);
  });

  it('acknowledges a close request at once and destroys on true', async () => {
    handlers['/__shell/listen'] = () => null;
    handlers['/__shell/close_ack'] = () => null;
    handlers['/__shell/window_destroy'] = () => null;
    const { host } = await loadHost();
    let allow = false;
    host.onWindowCloseRequested(() => allow);
    push('close-requested', { id: 7 });
    await flush();
    allow = true;
    push('close-requested', { id: 8 });
    await flush();
    await flush();
    const shell = calls
      .filter((c) => c.path.startsWith('/__shell/'))
      .map((c) => c.path.slice(9) + JSON.stringify(c.args));
    expect(shell).toEqual([
      'listen{"event":"close-requested"}',
      'close_ack{"id":7}',
      'close_ack{"id":8}',
      'window_destroy{}',
    ]);
  });

  it('routes scan rows by channel and cancels by scan id', async () => {
    let release: (v: unknown) => void = () => undefined;
    handlers['/__ipc/scan_folder'] = (a) => {
      const id = Number(String(a['onRow']).split(':')[1]);
      push('channel', { id, message: { name: 'one.msi' } });
      push('channel', { id: id + 100, message: { name: 'stray.msi' } });
      return new Promise((r) => (release = r));
    };
    handlers['/__ipc/cancel_scan'] = () => null;
    const { host } = await loadHost();
    const rows: string[] = [];
    const running = host.scanFolder('/f', true, (row) => rows.push(row.name));
    expect(running.scanId).toBeGreaterThan(0);
    await host.cancelScan(running.scanId);
    release({ root: '/f', files: 1, scanned: 1, cancelled: false });
    const summary = await running;
    expect(summary.scanId).toBe(running.scanId);
    expect(rows).toEqual(['one.msi']);
    expect(calls.find((c) => c.path === '/__ipc/cancel_scan')!.args).toEqual({
      scanId: `__CHANNEL__:${running.scanId}`,
    });
  });

  it('tells when the extraction folder was chosen, and hears problems of hand-overs', async () => {
    const order: string[] = [];
    handlers['/__ipc/extract_all_files'] = (a) => {
      order.push('dialog');
      push('channel', { id: Number(String(a['onFolder']).split(':')[1]), message: '/out' });
      order.push('extracting');
      return { folder: '/out/x files', written: 1, skipped: [] };
    };
    const { host } = await loadHost();
    await host.extractAllFiles('/x.msi', [], () => order.push('chosen'));
    expect(order).toEqual(['dialog', 'chosen', 'extracting']);
    // The channel is gone once the answer is in.
    push('channel', { id: 1, message: '/late' });
    expect(order).toHaveLength(3);
    const problems: string[] = [];
    host.onOpenProblem((m) => problems.push(m));
    push('open-problem', "Tarnsight can't open /x: no such file");
    push('open-problem', 42);
    expect(problems).toEqual(["Tarnsight can't open /x: no such file"]);
  });

  it('takes no launch file when its size cannot be read', async () => {
    handlers['/__ipc/take_launch_path'] = () => '/gone/missing.msi';
    const { host } = await loadHost();
    expect(await host.takeLaunchFile()).toBeNull();
  });

  it('sends null payload members to the companion hand-over', async () => {
    handlers['/__ipc/open_in_peregrim'] = () => null;
    const { host } = await loadHost();
    await host.openInPeregrim('/x.exe');
    expect(calls.at(-1)!.args).toEqual({ path: '/x.exe', payloadId: null, payloadName: null });
  });
});

describe('update check', () => {
  const run = async (body: unknown, status = 200, running = '1.0.9') => {
    const { checkForUpdates } = await import('../../../src/host/update-check');
    const fetcher = vi.fn(
      async () => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status }),
    );
    const outcome = await checkForUpdates(async () => running, 'brindlecote.example', fetcher);
    expect(fetcher).toHaveBeenCalledWith(
      'https://brindlecote.example/downloads/tarnsight/latest.json',
      { cache: 'no-store' },
    );
    return outcome;
  };

  it.each([
    [
      { version: '1.0.10', url: 'https://brindlecote.example/dl', releaseDate: '2026-01-01' },
      '1.0.9',
      {
        kind: 'available',
        version: '1.0.10',
        url: 'https://brindlecote.example/dl',
        releaseDate: '2026-01-01',
      },
    ],
    [{ version: '1.0' }, '1.0.0', { kind: 'current', version: '1.0.0' }],
    [{ version: 'v2.0' }, '1.0.0', { kind: 'current', version: '1.0.0' }],
    [{ version: '' }, '1.0.0', { kind: 'unavailable' }],
    [{ url: 'https://brindlecote.example/' }, '1.0.0', { kind: 'unavailable' }],
    ['<html>', '1.0.0', { kind: 'unavailable' }],
  ])('%j against %s', async (body, running, expected) => {
    expect(await run(body, 200, running)).toEqual(expected);
  });

  it('answers unavailable on a failing status and offline without a network', async () => {
    expect(await run({ version: '9' }, 404)).toEqual({ kind: 'unavailable' });
    const { checkForUpdates } = await import('../../../src/host/update-check');
    const offline = await checkForUpdates(
      async () => '1.0.0',
      'h.example',
      async () => {
        throw new TypeError('Failed to fetch');
      },
    );
    expect(offline).toEqual({ kind: 'offline' });
  });

  it.each([
    'http://brindlecote.example/dl',
    'https://other.example/dl',
    'https://brindlecote.example:8443/dl',
    'https://brindlecote.example:443/dl',
    'https://user@brindlecote.example/dl',
    'https://u:p@brindlecote.example/dl',
    'not a url',
  ])('refuses the download address %s', async (url) => {
    const { acceptDownloadUrl } = await import('../../../src/host/update-check');
    expect(acceptDownloadUrl(url, 'brindlecote.example')).toBeNull();
  });

  it('normalises an accepted address', async () => {
    const { acceptDownloadUrl, isNewerVersion } = await import('../../../src/host/update-check');
    expect(acceptDownloadUrl('https://BRINDLECOTE.example/a/../dl', 'brindlecote.example')).toBe(
      'https://brindlecote.example/dl',
    );
    expect(isNewerVersion('1.0.10', '1.0.9')).toBe(true);
    expect(isNewerVersion('1.0.0-beta', '1.0.0')).toBe(false);
    expect(isNewerVersion('1.1', '1.0.9')).toBe(true);
  });

  it('fails when the running version cannot be asked', async () => {
    const { checkForUpdates } = await import('../../../src/host/update-check');
    await expect(checkForUpdates(async () => Promise.reject('x'), 'h', vi.fn())).rejects.toBe('x');
  });
});

describe('file names', () => {
  it.each([
    ['C:\\dir\\setup.exe', 'setup.exe'],
    ['/home/u/a b.msi', 'a b.msi'],
    ['C:\\dir\\', 'C:\\dir\\'],
    ['plain', 'plain'],
  ])('%s is %s', async (path, name) => {
    const { fileNameOf } = await import('../../../src/host/file-ref');
    expect(fileNameOf(path)).toBe(name);
  });
});
