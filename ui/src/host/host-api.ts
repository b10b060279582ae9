// HostApi: the one adapter through which the page reaches the desktop process.

import type {
  Comparison,
  Extracted,
  OptionsMap,
  PayloadReport,
  Report,
  ScanRow,
  ScanSummary,
  Table,
} from '../model/report';
import { fileNameOf, type FileRef } from './file-ref';
import {
  channelName,
  closeChannel,
  installPushEntry,
  invoke,
  onPush,
  openChannel,
  shellOp,
} from './ipc';
import { checkForUpdates as runUpdateCheck, type UpdateCheck } from './update-check';

/** The eight extensions of the open dialog; transforms are opened through "All Files". */
export const openDialogExtensions = [
  'exe',
  'msi',
  'msp',
  'msm',
  'msix',
  'msixbundle',
  'appx',
  'appxbundle',
];

export const webHost: string =
  typeof __TARNSIGHT_WEB_HOST__ === 'string' ? __TARNSIGHT_WEB_HOST__ : 'brindlecote.example';

export type ScanAnswer = ScanSummary & { scanId: number };

export interface HostApi {
  pickFile(options?: { title?: string; inDownloads?: boolean }): Promise<FileRef | null>;
  pickFileOf(extensions: string[], title: string): Promise<FileRef | null>;
  pickFolder(options?: { title?: string }): Promise<string | null>;
  inspect(path: string): Promise<Report>;
  // The reads of a file a report was made from take that report's stamp
  // last (see stampedHost), so that a file changed on disk since is refused.
  inspectWithTransforms(path: string, transforms: string[], stamp?: string): Promise<Report>;
  transformEdits(msi: string, mst: string, stamp?: string): Promise<Table>;
  compareReports(oldReport: Report, newReport: Report): Promise<Comparison>;
  optionsMap(path: string, transforms?: string[], stamp?: string): Promise<OptionsMap>;
  /** The promise carries the scan's id at once, so its view can cancel exactly this scan. */
  scanFolder(
    path: string,
    recurse: boolean,
    onRow: (row: ScanRow) => void,
  ): Promise<ScanAnswer> & { scanId: number };
  cancelScan(scanId?: number): Promise<void>;
  inspectPayload(
    path: string,
    payloadId: string,
    payloadName: string,
    displayName?: string,
    stamp?: string,
  ): Promise<PayloadReport>;
  /** `onFolderChosen` runs once the folder dialog is answered with a folder. */
  extractAllFiles(
    path: string,
    transforms?: string[],
    onFolderChosen?: () => void,
    stamp?: string,
  ): Promise<Extracted | null>;
  showExtractedFolder(): Promise<void>;
  savePayload(
    path: string,
    payloadId: string,
    suggestedName: string,
    stamp?: string,
  ): Promise<number | null>;
  msiTable(path: string, table: string, transforms?: string[], stamp?: string): Promise<Table>;
  readRange(path: string, offset: number, length: number, stamp?: string): Promise<Uint8Array>;
  fileSize(path: string): Promise<number>;
  findBytes(
    path: string,
    pattern: Uint8Array | number[],
    from: number,
    stamp?: string,
  ): Promise<number | null>;
  hashFile(path: string, stamp?: string): Promise<{ sha256: string; sha1: string }>;
  saveTextFile(defaultName: string, contents: string): Promise<boolean>;
  /** Dropped files, in drop order, and the dropped folders (paths). */
  onFileDropped(handler: (files: FileRef[], folders: string[]) => void): () => void;
  onDragHover(handler: (hovering: boolean) => void): () => void;
  createWindow(): void;
  onWindowCloseRequested(handler: () => boolean | Promise<boolean>): () => void;
  closeWindow(): Promise<void>;
  setWindowTitle(title: string): void;
  shellMenuEnabled(): Promise<boolean>;
  setShellMenuEnabled(enabled: boolean): Promise<boolean>;
  takeLaunchFile(): Promise<FileRef | null>;
  onOpenFile(handler: (file: FileRef) => void): () => void;
  /** A later start that opens nothing (a missing file, a folder): the back end's sentence. */
  onOpenProblem(handler: (message: string) => void): () => void;
  appVersion(): Promise<string>;
  buildInfo(): Promise<{ version: string; commit: string; date: string }>;
  diagnostics(): Promise<string>;
  logError(message: string): void;
  openExternal(url: string): Promise<void>;
  peregrimInstalled(): Promise<boolean>;
  openInPeregrim(
    path: string,
    payloadId?: string | null,
    payloadName?: string | null,
    stamp?: string,
  ): Promise<void>;
  checkForUpdates(): Promise<UpdateCheck>;
}

// The stamp the back end gave each report: the files it was made from, as
// they were then. It stays off the report itself, so that saved reports do
// not carry it.
const stamps = new WeakMap<object, string>();

/** The stamp of the files a report was made from, if the back end gave one. */
export function reportStamp(report: Report): string | undefined {
  return stamps.get(report);
}

/** Takes the answer's "stamp" member off and keeps it for `report`. */
function keepStamp<T extends object>(answer: { stamp?: unknown }, report: T): T {
  if (typeof answer.stamp === 'string') stamps.set(report, answer.stamp);
  delete answer.stamp;
  return report;
}

function withStamp<T extends object>(args: T, stamp: string | undefined): T {
  return stamp === undefined ? args : { ...args, stamp };
}

/**
 * The host for the views of one report: every read of the report's files
 * carries its stamp. Without a stamp it is the host itself.
 */
export function stampedHost(host: HostApi, report: Report): HostApi {
  const stamp = reportStamp(report);
  if (stamp === undefined) return host;
  return {
    ...host,
    inspectWithTransforms: (path, transforms) =>
      host.inspectWithTransforms(path, transforms, stamp),
    transformEdits: (msi, mst) => host.transformEdits(msi, mst, stamp),
    optionsMap: (path, transforms) => host.optionsMap(path, transforms, stamp),
    inspectPayload: (path, payloadId, payloadName, displayName) =>
      host.inspectPayload(path, payloadId, payloadName, displayName, stamp),
    extractAllFiles: (path, transforms, onFolderChosen) =>
      host.extractAllFiles(path, transforms, onFolderChosen, stamp),
    savePayload: (path, payloadId, suggestedName) =>
      host.savePayload(path, payloadId, suggestedName, stamp),
    msiTable: (path, table, transforms) => host.msiTable(path, table, transforms, stamp),
    readRange: (path, offset, length) => host.readRange(path, offset, length, stamp),
    findBytes: (path, pattern, from) => host.findBytes(path, pattern, from, stamp),
    hashFile: (path) => host.hashFile(path, stamp),
    openInPeregrim: (path, payloadId, payloadName) =>
      host.openInPeregrim(path, payloadId, payloadName, stamp),
  };
}

let automation: Promise<boolean> | null = null;

/** Asks once whether the page runs under the test executable's automation. */
export function startAutomationCheck(): Promise<boolean> {
  if (automation === null) {
    automation = invoke<boolean>('e2e_mode').then(
      (answer) => answer === true,
      () => false,
    );
  }
  return automation;
}

/** The queued dialog answer in automation mode; `undefined` when the real dialog is to show. */
async function queuedAnswer(): Promise<{ answer: string | null } | undefined> {
  if (!(await startAutomationCheck())) return undefined;
  const answers = window.__vantorE2E?.answers;
  if (!answers || answers.length === 0) throw 'test mode: no dialog answer queued';
  const answer = answers.shift();
  return { answer: typeof answer === 'string' ? answer : null };
}

async function saveArgs<T extends object>(args: T): Promise<T> {
  const queued = await queuedAnswer();
  return queued === undefined ? args : { ...args, inTest: true, testAnswer: queued.answer };
}

async function fileRefOf(path: string): Promise<FileRef> {
  const size = await invoke<number>('file_size', { path });
  return { name: fileNameOf(path), path, size };
}

async function openDialog(args: {
  title: string;
  directory: boolean;
  filters: { name: string; extensions: string[] }[];
  inDownloads?: boolean;
}): Promise<unknown> {
  const queued = await queuedAnswer();
  if (queued !== undefined) return queued.answer;
  return shellOp('dialog_open', args);
}

function makeHost(): HostApi {
  return {
    async pickFile(options = {}) {
      const chosen = await openDialog({
        title: options.title ?? 'Open an installer',
        directory: false,
        filters: [
          { name: 'Installers', extensions: openDialogExtensions },
          { name: 'All Files', extensions: ['*'] },
        ],
        inDownloads: options.inDownloads === true,
      });
      return typeof chosen === 'string' ? fileRefOf(chosen) : null;
    },
    async pickFileOf(extensions, title) {
      const chosen = await openDialog({
        title,
        directory: false,
        filters: [{ name: extensions.map((e) => '.' + e).join(', '), extensions }],
      });
      return typeof chosen === 'string' ? fileRefOf(chosen) : null;
    },
    async pickFolder(options = {}) {
      const chosen = await openDialog({
        title: options.title ?? 'Choose a folder to scan',
        directory: true,
        filters: [],
      });
      return typeof chosen === 'string' ? chosen : null;
    },
    inspect: (path) =>
      invoke<Report & { stamp?: unknown }>('inspect', { path }).then((r) => keepStamp(r, r)),
    inspectWithTransforms: (path, transforms, stamp) =>
      invoke<Report & { stamp?: unknown }>(
        'inspect_with_transforms',
        withStamp({ path, transforms }, stamp),
      ).then((r) => keepStamp(r, r)),
    transformEdits: (msi, mst, stamp) => invoke('transform_edits', withStamp({ msi, mst }, stamp)),
    compareReports: (oldReport, newReport) =>
      invoke('compare_reports', { old: oldReport, new: newReport }),
    optionsMap: (path, transforms = [], stamp) =>
      invoke('options_map', withStamp({ path, transforms }, stamp)),
    scanFolder(path, recurse, onRow) {
      const channel = openChannel((message) => onRow(message as ScanRow));
      const answer = invoke<ScanSummary>('scan_folder', {
        path,
        recurse,
        onRow: channel.name,
      }).then(
        (summary) => {
          closeChannel(channel.id);
          return { ...summary, scanId: channel.id };
        },
        (failure: unknown) => {
          closeChannel(channel.id);
          throw failure;
        },
      );
      return Object.assign(answer, { scanId: channel.id });
    },
    cancelScan: (scanId) =>
      invoke('cancel_scan', scanId === undefined ? {} : { scanId: channelName(scanId) }),
    inspectPayload: (path, payloadId, payloadName, displayName, stamp) =>
      invoke<PayloadReport & { stamp?: unknown }>(
        'inspect_payload',
        withStamp({ path, payloadId, payloadName, displayName }, stamp),
      ).then((answer) => {
        keepStamp(answer, answer.report);
        return answer;
      }),
    async extractAllFiles(path, transforms = [], onFolderChosen, stamp) {
      const channel = openChannel(() => onFolderChosen?.());
      try {
        return await invoke<Extracted | null>(
          'extract_all_files',
          await saveArgs(withStamp({ path, transforms, onFolder: channel.name }, stamp)),
        );
      } finally {
        closeChannel(channel.id);
      }
    },
    showExtractedFolder: () => invoke('show_extracted_folder'),
    async savePayload(path, payloadId, suggestedName, stamp) {
      return invoke(
        'save_payload_as',
        await saveArgs(withStamp({ path, payloadId, suggestedName }, stamp)),
      );
    },
    msiTable: (path, table, transforms = [], stamp) =>
      invoke('msi_table', withStamp({ path, table, transforms }, stamp)),
    readRange: (path, offset, length, stamp) =>
      invoke('read_range', withStamp({ path, offset, length }, stamp)),
    fileSize: (path) => invoke('file_size', { path }),
    findBytes: (path, pattern, from, stamp) =>
      invoke('find_bytes', withStamp({ path, pattern: Array.from(pattern), from }, stamp)),
    hashFile: (path, stamp) => invoke('hash_file', withStamp({ path }, stamp)),
    async saveTextFile(defaultName, contents) {
      return invoke('save_text_as', await saveArgs({ defaultName, contents }));
    },
    onFileDropped(handler) {
      return onPush('drag', (payload) => {
        const event = payload as { type?: unknown; paths?: unknown; folders?: unknown } | null;
        if (event?.type !== 'drop' || !Array.isArray(event.paths)) return;
        const texts = (list: unknown[]) =>
          list.filter((p): p is string => typeof p === 'string' && p !== '');
        const folders = Array.isArray(event.folders) ? texts(event.folders) : [];
        const paths = texts(event.paths).filter((p) => !folders.includes(p));
        if (paths.length === 0 && folders.length === 0) return;
        void Promise.all(paths.map((p) => fileRefOf(p).catch(() => null))).then((refs) => {
          const files = refs.filter((r): r is FileRef => r !== null);
          if (files.length > 0 || folders.length > 0) handler(files, folders);
        });
      });
    },
    onDragHover(handler) {
      return onPush('drag', (payload) => {
        const type = (payload as { type?: unknown } | null)?.type;
        handler(type === 'enter' || type === 'over');
      });
    },
    createWindow() {
      void shellOp('window_create', { label: `win-${Date.now()}` }).catch(() => undefined);
    },
    onWindowCloseRequested(handler) {
      const stop = onPush('close-requested', (payload) => {
        const id = (payload as { id?: unknown } | null)?.id;
        void shellOp('close_ack', { id }).catch(() => undefined);
        void Promise.resolve(handler()).then((close) => {
          if (close) void shellOp('window_destroy').catch(() => undefined);
        });
      });
      const listening = shellOp('listen', { event: 'close-requested' }).catch(() => undefined);
      return () => {
        stop();
        void listening
          .then(() => shellOp('unlisten', { event: 'close-requested' }))
          .catch(() => undefined);
      };
    },
    async closeWindow() {
      await shellOp('window_destroy');
    },
    setWindowTitle(title) {
      void shellOp('window_set_title', { title }).catch(() => undefined);
    },
    shellMenuEnabled: () => invoke('shell_menu_status'),
    setShellMenuEnabled: (enabled) => invoke('set_shell_menu', { enabled }),
    async takeLaunchFile() {
      try {
        const path = await invoke<unknown>('take_launch_path');
        return typeof path === 'string' && path !== '' ? await fileRefOf(path) : null;
      } catch {
        return null;
      }
    },
    onOpenFile(handler) {
      // Subscribe first, then drain what was handed over before the page was ready.
      let queue = Promise.resolve();
      const take = (path: unknown) => {
        if (typeof path !== 'string' || path === '') return;
        queue = queue.then(() => fileRefOf(path).then(handler, () => undefined));
      };
      const stop = onPush('open-file', take);
      void invoke<unknown>('opens_ready').then(
        (paths) => {
          if (Array.isArray(paths)) paths.forEach(take);
        },
        () => undefined,
      );
      return stop;
    },
    onOpenProblem(handler) {
      return onPush('open-problem', (message) => {
        if (typeof message === 'string' && message !== '') handler(message);
      });
    },
    appVersion: () => invoke('app_version'),
    buildInfo: () => invoke('build_info'),
    diagnostics: () => invoke('diagnostics'),
    logError(message) {
      void invoke('log_error', { message }).catch(() => undefined);
    },
    openExternal: (url) => invoke('open_external', { url }),
    peregrimInstalled: () => invoke('peregrim_installed'),
    openInPeregrim: (path, payloadId, payloadName, stamp) =>
      invoke(
        'open_in_peregrim',
        withStamp(
          {
            path,
            payloadId: payloadId ?? null,
            payloadName: payloadName ?? null,
          },
          stamp,
        ),
      ),
    checkForUpdates() {
      return runUpdateCheck(() => invoke<string>('app_version'), webHost);
    },
  };
}

let shared: HostApi | null = null;

/** The page's one adapter, made on first use. */
export function getHost(): HostApi {
  if (shared === null) {
    installPushEntry();
    shared = makeHost();
  }
  return shared;
}
