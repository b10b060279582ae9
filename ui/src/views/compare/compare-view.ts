// The comparison view: for now a small view with the comparison's title.

import type { HostApi } from '../../host/host-api';
import type { Comparison, ComparisonSide, Report, Table } from '../../model/report';
import { createEl } from '../../widgets/dom';
import type { View } from '../view';

export interface TransformInfo {
  mst: string;
  edits: Table | null;
  editsError?: string;
}

export interface CompareCallbacks {
  openReport(report: Report, path: string): void;
  swap(): void;
}

function sideName(side: ComparisonSide): string {
  return [side.file.name, ...(side.transforms ?? []).map((t) => t.name)].join(' + ');
}

export class CompareView implements View {
  readonly el: HTMLElement;

  constructor(
    readonly host: HostApi,
    readonly comparison: Comparison,
    readonly oldReport: Report,
    readonly oldPath: string,
    readonly newReport: Report,
    readonly newPath: string,
    readonly cb: CompareCallbacks,
    readonly transform: TransformInfo | null = null,
  ) {
    this.el = createEl('div', 'insp cmp');
    this.el.appendChild(createEl('h2', 'cmp-title', this.title));
  }

  get title(): string {
    if (this.transform) return `${this.comparison.old.file.name} + ${this.transform.mst}`;
    return `${sideName(this.comparison.old)} vs ${sideName(this.comparison.new)}`;
  }

  markdown(): string {
    return `# ${this.title}\n`;
  }

  fileName(): string {
    return `${this.title}.md`;
  }

  dispose(): void {}
  onShown(): void {}
}
