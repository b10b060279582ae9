// One document tab: home, reading, failure, report, comparison or scan.
// Every reading carries the tab's generation; late answers are dropped.

import type { FileRef } from '../host/file-ref';
import { stampedHost, type HostApi } from '../host/host-api';
import type { Payload, Report, Table } from '../model/report';
import { formatByteCount, type ByteCount } from '../report/byte-count';
import { addRecent } from '../settings/recents';
import { currentSettings } from '../settings/settings';
import { reportDisplayName } from '../vocab/vocab';
import { isNewerReport } from '../views/compare/compare-logic';
import { CompareView, type TransformInfo } from '../views/compare/compare-view';
import { HomeView, type HomePage } from '../views/home/home-view';
import { InspectorView } from '../views/inspector/inspector-view';
import { ScanView } from '../views/scan/scan-view';
import { createEl, iconEl } from '../widgets/dom';
import { icons } from '../widgets/icons';
import { setSafeText } from '../widgets/safe-text';
import type { SessionEntry } from './session-list';

export { isNewerReport, reportVersion } from '../views/compare/compare-logic';

export interface PaneCallbacks {
  changed(): void;
  openInNewTab(file: FileRef): void;
  stepIn(pane: SessionPane, payload: Payload): void;
  compareWith(pane: SessionPane, button: HTMLElement): void;
  compareViaDialogs(pane: SessionPane): void;
  openReportInNewTab(report: Report, path: string): void;
  scanViaDialog(pane: SessionPane): void;
}

/** A side of a comparison: a file still to read, or a report at hand. */
export type CompareSide = { file: FileRef } | { report: Report; path: string };

export type PaneState =
  | { kind: 'home'; view?: HomeView }
  | { kind: 'loading'; name: string }
  | { kind: 'error'; name: string }
  | { kind: 'inspector'; view: InspectorView }
  | { kind: 'compare'; view: CompareView }
  | { kind: 'scan'; view: ScanView };

function sideName(side: CompareSide): string {
  return 'file' in side ? side.file.name : side.report.file.name;
}

export class SessionPane {
  readonly el: HTMLElement;
  state: PaneState = { kind: 'home' };
  generation = 0;
  payloadKey: string | null = null;
  /** What a restarted page opens again in this tab: the file or payload it shows. */
  reopen: SessionEntry | null = null;

  constructor(
    readonly host: HostApi,
    readonly cb: PaneCallbacks,
  ) {
    this.el = createEl('div', 'session-pane');
  }

  get title(): string {
    switch (this.state.kind) {
      case 'home':
        return 'Home';
      case 'loading':
      case 'error':
        return this.state.name;
      case 'inspector':
        return reportDisplayName(this.state.view.report);
      case 'compare':
      case 'scan':
        return this.state.view.title;
    }
  }

  get windowTitle(): string {
    return this.state.kind === 'home' ? 'Tarnsight' : `${this.title} - Tarnsight`;
  }

  get active(): { report: Report; path: string } | null {
    return this.state.kind === 'inspector'
      ? { report: this.state.view.report, path: this.state.view.path }
      : null;
  }

  get isHome(): boolean {
    return this.state.kind === 'home';
  }

  get inspector(): InspectorView | null {
    return this.state.kind === 'inspector' ? this.state.view : null;
  }

  get compareView(): CompareView | null {
    return this.state.kind === 'compare' ? this.state.view : null;
  }

  get scanView(): ScanView | null {
    return this.state.kind === 'scan' ? this.state.view : null;
  }

  private currentView(): { dispose(): void; onShown?(): void } | undefined {
    return 'view' in this.state ? this.state.view : undefined;
  }

  set(next: PaneState): void {
    const old = this.currentView();
    const incoming = 'view' in next ? next.view : undefined;
    if (old && old !== incoming) old.dispose();
    this.state = next;
    this.cb.changed();
  }

  onShown(): void {
    this.currentView()?.onShown?.();
  }

  private showElement(el: HTMLElement): void {
    this.el.replaceChildren(el);
  }

  showHome(page?: HomePage): void {
    this.payloadKey = null;
    this.reopen = null;
    this.generation += 1;
    const view = new HomeView(
      this.host,
      (file, inNewTab) => (inNewTab ? this.cb.openInNewTab(file) : void this.open(file)),
      page ?? currentSettings().startupView,
      () => this.cb.compareViaDialogs(this),
      () => this.cb.scanViaDialog(this),
    );
    this.el.replaceChildren();
    view.mount(this.el);
    this.set({ kind: 'home', view });
  }

  showLoading(name: string, size: ByteCount | null, verb = 'Reading'): number {
    this.generation += 1;
    const panel = createEl('div', 'loading');
    panel.appendChild(createEl('div', 'spinner'));
    const line = createEl('div', 'loading-line');
    const bold = createEl('b');
    setSafeText(bold, name);
    line.append(`${verb} `, bold);
    if (size !== null)
      line.append(' ', createEl('span', 'loading-hint', `(${formatByteCount(size)})`));
    panel.appendChild(line);
    panel.appendChild(
      createEl('div', 'loading-safe', 'Read only. Nothing from the installer is run.'),
    );
    this.showElement(panel);
    this.set({ kind: 'loading', name });
    return this.generation;
  }

  showError(name: string, message: string): void {
    const panel = createEl('div', 'load-problem');
    panel.appendChild(iconEl(icons.warn, 'load-problem-icon'));
    panel.appendChild(createEl('div', 'load-problem-title', "Couldn't inspect this file"));
    const detail = createEl('div', 'load-problem-detail');
    setSafeText(detail, message);
    panel.appendChild(detail);
    panel.appendChild(
      createEl(
        'div',
        'load-problem-hint',
        'The file may be locked, deleted, or not readable by your account.',
      ),
    );
    this.showElement(panel);
    this.set({ kind: 'error', name });
  }

  showReport(report: Report, path: string): void {
    const view = new InspectorView(this.host, report, path, {
      stepIn: (payload) => this.cb.stepIn(this, payload),
      compareWith: (button) => this.cb.compareWith(this, button),
    });
    this.showElement(view.el);
    this.set({ kind: 'inspector', view });
  }

  showExisting(report: Report, path: string): void {
    this.payloadKey = null;
    this.reopen = { kind: 'file', path, name: report.file.name, size: report.file.size };
    this.generation += 1;
    this.showReport(report, path);
  }

  async openViaDialog(): Promise<void> {
    const file = await this.host.pickFile();
    if (file) await this.open(file);
  }

  async open(file: FileRef): Promise<void> {
    this.payloadKey = null;
    this.reopen = { kind: 'file', path: file.path, name: file.name, size: file.size };
    const g = this.showLoading(file.name, file.size, 'Reading');
    try {
      const report = await this.host.inspect(file.path);
      if (this.generation !== g) return;
      addRecent({
        name: file.name,
        path: file.path,
        size: report.file.size,
        kind: report.kind.id,
        label: report.kind.label,
        at: Date.now(),
      });
      this.showReport(report, file.path);
    } catch (failure) {
      if (this.generation === g) this.showError(file.name, String(failure));
    }
  }

  async openPayload(
    outerPath: string,
    outerName: string,
    payload: Payload,
    outer?: Report,
  ): Promise<void> {
    const name = `${outerName} → ${payload.name}`;
    this.payloadKey = `${outerPath}|${payload.id}`;
    this.reopen = { kind: 'payload', outerPath, outerName, payload };
    const g = this.showLoading(name, payload.size ?? null, 'Extracting');
    try {
      // The outer file is read again: as its report found it.
      const host = outer ? stampedHost(this.host, outer) : this.host;
      const answer = await host.inspectPayload(outerPath, payload.id, payload.name, outerName);
      if (this.generation !== g) return;
      this.showReport(answer.report, answer.path);
    } catch (failure) {
      if (this.generation === g) this.showError(name, String(failure));
    }
  }

  private async sideReport(side: CompareSide): Promise<{ report: Report; path: string }> {
    if ('file' in side)
      return { report: await this.host.inspect(side.file.path), path: side.file.path };
    return side;
  }

  async compare(a: CompareSide, b: CompareSide, swapped = false): Promise<void> {
    this.payloadKey = null;
    this.reopen = null;
    const name = `${sideName(a)} and ${sideName(b)}`;
    const g = this.showLoading(name, null, 'Comparing');
    try {
      let [left, right] = await Promise.all([this.sideReport(a), this.sideReport(b)]);
      if (this.generation !== g) return;
      if (!swapped && isNewerReport(left.report, right.report)) [left, right] = [right, left];
      const comparison = await this.host.compareReports(left.report, right.report);
      if (this.generation !== g) return;
      const l = left;
      const r = right;
      const view = new CompareView(this.host, comparison, l.report, l.path, r.report, r.path, {
        openReport: (report, path) => this.cb.openReportInNewTab(report, path),
        swap: () => void this.compare(r, l, true),
      });
      this.showElement(view.el);
      this.set({ kind: 'compare', view });
    } catch (failure) {
      if (this.generation === g) this.showError(name, String(failure));
    }
  }

  async applyTransform(base: CompareSide, transform: FileRef): Promise<void> {
    this.payloadKey = null;
    this.reopen = null;
    const name = `${sideName(base)} + ${transform.name}`;
    const g = this.showLoading(name, null, 'Applying');
    try {
      const b = await this.sideReport(base);
      let edits: Table | null = null;
      let editsError: string | undefined;
      const host = stampedHost(this.host, b.report);
      const [transformed] = await Promise.all([
        host.inspectWithTransforms(b.path, [transform.path]),
        host.transformEdits(b.path, transform.path).then(
          (table) => {
            edits = table;
          },
          (failure: unknown) => {
            editsError = String(failure);
          },
        ),
      ]);
      if (this.generation !== g) return;
      const comparison = await this.host.compareReports(b.report, transformed);
      if (this.generation !== g) return;
      const info: TransformInfo = { mst: transform.name, edits };
      if (editsError !== undefined) info.editsError = editsError;
      const view = new CompareView(
        this.host,
        comparison,
        b.report,
        b.path,
        transformed,
        b.path,
        {
          openReport: (report, path) => this.cb.openReportInNewTab(report, path),
          swap: () => undefined,
        },
        info,
      );
      this.showElement(view.el);
      this.set({ kind: 'compare', view });
    } catch (failure) {
      if (this.generation === g) this.showError(name, String(failure));
    }
  }

  async scan(folder: string, recurse = true): Promise<void> {
    this.payloadKey = null;
    this.reopen = null;
    this.generation += 1;
    const g = this.generation;
    const view = new ScanView(this.host, folder, {
      open: (path, name, size) => this.cb.openInNewTab({ path, name, size }),
      again: () => void this.scan(folder, recurse),
    });
    this.showElement(view.el);
    this.set({ kind: 'scan', view });
    const running = this.host.scanFolder(folder, recurse, (row) => {
      if (this.generation === g) view.add(row);
    });
    view.scanId = running.scanId;
    try {
      const summary = await running;
      if (this.generation === g) view.finish(summary);
    } catch (failure) {
      if (this.generation === g) view.fail(String(failure));
    }
  }

  dispose(): void {
    this.currentView()?.dispose();
    this.generation += 1;
  }
}
