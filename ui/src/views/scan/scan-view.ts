// The folder scan view: for now a small view with the scan's title and progress.

import type { HostApi } from '../../host/host-api';
import type { ScanRow, ScanSummary } from '../../model/report';
import { createEl } from '../../widgets/dom';
import type { View } from '../view';

export interface ScanCallbacks {
  open(path: string, name: string, size: number): void;
  again(): void;
}

/** "Scan: " and the last non-empty part of the root path. */
export function scanTitle(root: string): string {
  const parts = root.split(/[\\/]/).filter((p) => p !== '');
  return `Scan: ${parts[parts.length - 1] ?? root}`;
}

export class ScanView implements View {
  readonly el: HTMLElement;
  readonly rows: ScanRow[] = [];
  scanId: number | undefined;
  private finished = false;
  private readonly status: HTMLElement;

  constructor(
    readonly host: HostApi,
    readonly root: string,
    readonly cb: ScanCallbacks,
  ) {
    this.el = createEl('div', 'insp scan');
    this.el.appendChild(createEl('h2', 'scan-title', this.title));
    this.status = createEl('div', 'scan-status', 'Scanning…');
    this.el.appendChild(this.status);
  }

  get title(): string {
    return scanTitle(this.root);
  }

  add(row: ScanRow): void {
    this.rows.push(row);
    this.status.textContent = `${this.rows.length} scanned`;
  }

  finish(summary: ScanSummary): void {
    this.finished = true;
    this.status.textContent = `${summary.scanned} of ${summary.files} scanned`;
  }

  fail(message: string): void {
    this.finished = true;
    this.status.textContent = "The scan couldn't run.";
    this.el.appendChild(createEl('div', 'scan-error', message));
  }

  csv(): string {
    return '';
  }

  dispose(): void {
    if (!this.finished) {
      this.finished = true;
      void this.host.cancelScan(this.scanId).catch(() => undefined);
    }
  }

  onShown(): void {}
}
