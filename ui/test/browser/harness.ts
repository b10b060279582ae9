// Drives Debian's chromium against the built page. Every request of the origin
// https://app.tarnsight.test/ is answered here: the page's files from the UI
// build, /__ipc/ and /__shell/ by a fake back end. Nothing leaves the machine.

import { existsSync, readFileSync, statSync } from 'node:fs';
import { basename, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  chromium,
  type Browser,
  type BrowserContext,
  type Page,
  type Route,
} from 'playwright-core';

export const ORIGIN = 'https://app.tarnsight.test';
const uiDir = fileURLToPath(new URL('../..', import.meta.url));
export const distDir = process.env['TARNSIGHT_UI_DIST'] ?? join(uiDir, 'dist');
export const fixturesDir =
  process.env['TARNSIGHT_UI_FIXTURES'] ?? resolve(uiDir, '../build/tests/fixtures/ui');
const chromiumPath = process.env['CHROMIUM_PATH'] ?? '/usr/bin/chromium';

const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "font-src 'self' data:; connect-src 'self' https://brindlecote.example; worker-src 'self' blob:; " +
  "object-src 'none'; base-uri 'self'; frame-src 'none'";

export interface Call {
  kind: 'ipc' | 'shell';
  name: string;
  args: Record<string, unknown>;
}

/** A command answer: a value, raw bytes (as read_range answers), or { error } for a 400 with that sentence. */
export type Answer = unknown | { error: string };
export type CommandHandler = (args: Record<string, unknown>, app: App) => Answer | Promise<Answer>;

export interface App {
  page: Page;
  context: BrowserContext;
  calls: Call[];
  handlers: Record<string, CommandHandler>;
  /** Paths the open dialogs answer, first in first out (null: cancelled). */
  dialogAnswers: (string | null)[];
  close(): Promise<void>;
}

let browser: Browser | null = null;

async function sharedBrowser(): Promise<Browser> {
  if (browser) return browser;
  // playwright gives every launch a new empty profile folder of its own.
  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return browser;
}

export async function closeBrowser(): Promise<void> {
  await browser?.close();
  browser = null;
}

const contentTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

function serveAsset(route: Route, path: string): Promise<void> {
  let file = join(distDir, path === '/' ? 'index.html' : path);
  if (!existsSync(file) || !statSync(file).isFile()) file = join(distDir, 'index.html');
  const type = contentTypes[extname(file)] ?? 'application/octet-stream';
  const headers: Record<string, string> = { 'content-type': type };
  if (file.endsWith('.html')) headers['content-security-policy'] = CSP;
  return route.fulfill({ status: 200, headers, body: readFileSync(file) });
}

/** A minimal report for a file the fixtures do not hold. */
export function stubReport(path: string, kind = 'msi'): Record<string, unknown> {
  const name = basename(path.replace(/\\/g, '/'));
  return {
    schema: 1,
    file: { name, path, size: 1234 },
    kind: { id: kind, label: `${kind.toUpperCase()} package`, certainty: 'certain', evidence: [] },
    facts: [],
    changes: [],
    notes: [],
    tabs: [],
    payloads: [],
  };
}

/** A fixture answer of the engine, when the fixture folder holds it. */
export function fixture(relative: string): unknown | undefined {
  const file = join(fixturesDir, relative);
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : undefined;
}

function defaultHandlers(): Record<string, CommandHandler> {
  return {
    e2e_mode: () => false,
    app_version: () => '1.0.0',
    build_info: () => ({ version: '1.0.0', commit: 'test', date: '2026-12-18' }),
    take_launch_path: () => null,
    opens_ready: () => [],
    file_size: (a) =>
      String(a['path']).includes('unreadable') ? { error: 'No such file (os error 2)' } : 1234,
    inspect: (a) => {
      const path = String(a['path']);
      return fixture(`reports/${basename(path.replace(/\\/g, '/'))}.json`) ?? stubReport(path);
    },
    inspect_with_transforms: (a) => stubReport(String(a['path'])),
    transform_edits: () => ({ id: 'mst-edits', title: 'Transform edits', columns: [], rows: [] }),
    compare_reports: (a) => {
      const side = (r: unknown) => {
        const report = r as { file: unknown; kind: unknown };
        return { file: report.file, kind: report.kind };
      };
      return {
        old: side(a['old']),
        new: side(a['new']),
        verdicts: [],
        changes: [],
        facts: [],
        payloads: [],
        unchanged: 0,
      };
    },
    // Bytes of the fixture file of that name when there is one, else zeros up to the stub size.
    read_range: (a) => {
      const file = join(fixturesDir, 'files', basename(String(a['path']).replace(/\\/g, '/')));
      const offset = Number(a['offset']);
      const length = Number(a['length']);
      if (existsSync(file))
        return new Uint8Array(readFileSync(file).subarray(offset, offset + length));
      return new Uint8Array(Math.max(0, Math.min(length, 1234 - offset)));
    },
    find_bytes: () => null,
    log_error: () => null,
    diagnostics: () => 'Tarnsight 1.0.0',
    'shell:listen': () => null,
    'shell:unlisten': () => null,
    'shell:close_ack': () => null,
    'shell:window_set_title': () => null,
    'shell:window_destroy': () => null,
    'shell:window_create': () => null,
    'shell:dialog_open': (_a, app) =>
      app.dialogAnswers.length > 0 ? app.dialogAnswers.shift() : null,
  };
}

export async function openApp(
  options: {
    handlers?: Record<string, CommandHandler>;
    width?: number;
    height?: number;
    context?: BrowserContext;
  } = {},
): Promise<App> {
  const b = await sharedBrowser();
  const context =
    options.context ??
    (await b.newContext({
      viewport: { width: options.width ?? 1200, height: options.height ?? 760 },
    }));
  const page = await context.newPage();
  const app: App = {
    page,
    context,
    calls: [],
    handlers: { ...defaultHandlers(), ...(options.handlers ?? {}) },
    dialogAnswers: [],
    close: async () => {
      await context.close();
    },
  };
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    const ipc = /^\/__(ipc|shell)\/(.+)$/.exec(url.pathname);
    if (!ipc) return serveAsset(route, url.pathname);
    const kind = ipc[1] as 'ipc' | 'shell';
    const name = ipc[2]!;
    const args = JSON.parse(route.request().postData() || '{}') as Record<string, unknown>;
    app.calls.push({ kind, name, args });
    const handler = app.handlers[kind === 'shell' ? `shell:${name}` : name];
    let answer: Answer = { error: `Command ${name} not found` };
    if (handler) answer = await handler(args, app);
    if (answer instanceof Uint8Array) {
      return route.fulfill({
        status: 200,
        contentType: 'application/octet-stream',
        body: Buffer.from(answer),
      });
    }
    if (answer && typeof answer === 'object' && 'error' in answer) {
      return route.fulfill({
        status: 400,
        contentType: 'text/plain; charset=utf-8',
        body: String((answer as { error: string }).error),
      });
    }
    return route.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify(answer ?? null),
    });
  });
  await page.goto(`${ORIGIN}/`);
  await page.waitForSelector('.app-shell .menubar');
  return app;
}

/** Delivers one push to the page as the desktop shell does. */
export async function push(page: Page, kind: string, payload: unknown): Promise<void> {
  await page.evaluate(
    ([k, p]) => window.__tarnsightHost!.deliver(k!, p!),
    [kind, JSON.stringify(payload)],
  );
}

/** Queues answers for the page's automation hook. */
export async function answers(page: Page, list: (string | null)[]): Promise<void> {
  await page.evaluate((l) => {
    window.__vantorE2E = { answers: l };
  }, list);
}

/** The calls of one command, in order. */
export function callsOf(app: App, name: string): Record<string, unknown>[] {
  return app.calls.filter((c) => c.name === name).map((c) => c.args);
}
