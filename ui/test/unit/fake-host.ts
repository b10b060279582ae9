// A HostApi whose every member is a spy; tests override what they need.
import { vi } from 'vitest';
import type { HostApi } from '../../src/host/host-api';
import type { Report } from '../../src/model/report';

export function reportOf(name: string, kind = 'msi', version?: string): Report {
  return {
    file: { name, path: `/files/${name}`, size: 1000 },
    kind: { id: kind, label: kind.toUpperCase() + ' package', certainty: 'certain', evidence: [] },
    facts: version
      ? [{ label: 'Version', value: version, certainty: 'certain', evidence: [] }]
      : [],
    changes: [],
    notes: [],
    tabs: [],
    payloads: [],
  };
}

/** A promise with its resolve and reject at hand. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function fakeHost(overrides: Partial<HostApi> = {}): HostApi & { titles: string[] } {
  const titles: string[] = [];
  const host: HostApi = {
    pickFile: vi.fn(async () => null),
    pickFileOf: vi.fn(async () => null),
    pickFolder: vi.fn(async () => null),
    inspect: vi.fn(async (path: string) => reportOf(path.split('/').pop()!)),
    inspectWithTransforms: vi.fn(async (path: string) => reportOf(path.split('/').pop()!)),
    transformEdits: vi.fn(async () => ({ id: 'mst-edits', title: 'Edits', columns: [], rows: [] })),
    compareReports: vi.fn(async (a: Report, b: Report) => ({
      old: { file: a.file, kind: a.kind },
      new: { file: b.file, kind: b.kind },
      verdicts: [],
      changes: [],
      facts: [],
      payloads: [],
      unchanged: 0,
    })),
    optionsMap: vi.fn(),
    scanFolder: vi.fn(() => Object.assign(new Promise<never>(() => undefined), { scanId: 1 })),
    cancelScan: vi.fn(async () => undefined),
    inspectPayload: vi.fn(),
    extractAllFiles: vi.fn(),
    showExtractedFolder: vi.fn(),
    savePayload: vi.fn(),
    msiTable: vi.fn(),
    readRange: vi.fn(),
    fileSize: vi.fn(async () => 1),
    findBytes: vi.fn(),
    hashFile: vi.fn(),
    saveTextFile: vi.fn(async () => true),
    onFileDropped: vi.fn(() => () => undefined),
    onDragHover: vi.fn(() => () => undefined),
    createWindow: vi.fn(),
    onWindowCloseRequested: vi.fn(() => () => undefined),
    closeWindow: vi.fn(async () => undefined),
    setWindowTitle: vi.fn((t: string) => void titles.push(t)),
    shellMenuEnabled: vi.fn(async () => false),
    setShellMenuEnabled: vi.fn(async () => false),
    takeLaunchFile: vi.fn(async () => null),
    onOpenFile: vi.fn(() => () => undefined),
    onOpenProblem: vi.fn(() => () => undefined),
    appVersion: vi.fn(async () => '1.0.0'),
    buildInfo: vi.fn(async () => ({ version: '1.0.0', commit: 'abc', date: '2026-12-18' })),
    diagnostics: vi.fn(async () => 'diag'),
    logError: vi.fn(),
    openExternal: vi.fn(async () => undefined),
    peregrimInstalled: vi.fn(async () => false),
    openInPeregrim: vi.fn(async () => undefined),
    checkForUpdates: vi.fn(async () => ({ kind: 'offline' as const })),
    ...overrides,
  };
  return Object.assign(host, { titles });
}

export const flush = async (n = 5) => {
  for (let i = 0; i < n; i += 1) await new Promise((r) => setTimeout(r, 0));
};
