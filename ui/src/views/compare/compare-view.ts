// The comparison of two reports: verdicts first, then the lines that differ
// with word-level marks, the deploy fields side by side, facts, table edits
// and embedded files. Copies or saves the same content as a change ticket.

import '../../styles/compare.css';
import type { HostApi } from '../../host/host-api';
import type {
  Change,
  ChangeCategory,
  ChangeDiff,
  Comparison,
  ComparisonSide,
  DiffKind,
  Note,
  PayloadDiff,
  Report,
  Table,
  Verdict,
} from '../../model/report';
import { list } from '../../model/report';
import { formatByteCount, isByteCount, type ByteCount } from '../../report/byte-count';
import { formatSize } from '../../settings/settings';
import { categoryLabels, notableCategories, reportDisplayName } from '../../vocab/vocab';
import { copyText } from '../../widgets/clipboard';
import { collapsibleGroup, setGroupOpen } from '../../widgets/collapsible-group';
import { createEl, iconEl } from '../../widgets/dom';
import { icons } from '../../widgets/icons';
import { setSafeText } from '../../widgets/safe-text';
import { createVirtualTable } from '../../widgets/virtual-table';
import { certaintyChip, searchBar } from '../inspector/widgets';
import type { View } from '../view';
import { changeTicketMarkdown } from './change-ticket';
import {
  COLLAPSED_CATEGORIES,
  compareFileName,
  countDiffKinds,
  comparisonSummary,
  deployRows,
  diffKindLabels,
  diffSigns,
  lineTags,
  quietTransformLine,
  quietTransformText,
  sideNames,
  verdictLevelLabels,
  wordDiff,
} from './compare-logic';

export interface TransformInfo {
  mst: string;
  edits: Table | null;
  editsError?: string;
}

export interface CompareCallbacks {
  openReport(report: Report, path: string): void;
  swap(): void;
}

const COPY_FLASH_MS = 1400;
const REVEAL_FLASH_MS = 1200;
const GROUP_COLLAPSE_LINES = 40;
export const PAYLOAD_LINES_SHOWN = 30;
const KIND_ORDER: DiffKind[] = ['changed', 'added', 'removed'];

function textEl(
  tag: 'div' | 'span' | 'h2' | 'td' | 'th',
  className: string,
  text: string,
): HTMLElement {
  const el = createEl(tag, className);
  setSafeText(el, text);
  return el;
}

/** Text whose line breaks stay line breaks; other hidden characters show as tokens. */
function linesEl(tag: 'td' | 'th', className: string, text: string): HTMLElement {
  const el = createEl(tag, className);
  text.split(/\r?\n/).forEach((line, i) => {
    if (i > 0) el.appendChild(createEl('br'));
    const span = createEl('span');
    setSafeText(span, line);
    el.appendChild(span);
  });
  return el;
}

function section(title: string, side?: string): { head: HTMLElement; tools: HTMLElement } {
  const head = createEl('div', 'ov-toolbar');
  head.appendChild(createEl('h2', '', title));
  if (side !== undefined) head.appendChild(createEl('span', 'ov-summary', side));
  return { head, tools: head };
}

function lower(label: string): string {
  return label.toLowerCase();
}

/** Whether a change holds the filter text in any of its shown members. */
function changeHolds(change: Change | null | undefined, needle: string): boolean {
  if (!change) return false;
  const fields = [
    change.summary,
    change.target,
    change.condition,
    change.context,
    categoryLabels[change.category],
  ];
  return fields.some((f) => typeof f === 'string' && f.toLowerCase().includes(needle));
}

export class CompareView implements View {
  readonly el: HTMLElement;
  readonly body: HTMLElement;
  query = '';
  readonly kinds = new Set<DiffKind>(['added', 'removed', 'changed']);
  private diffHost: HTMLElement = createEl('div', 'cmp-diff');
  private chipEls = new Map<DiffKind, HTMLElement>();
  private filterBar: HTMLElement | null = null;
  private flashTimer: ReturnType<typeof setTimeout> | null = null;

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
    this.el = createEl('div', transform ? 'insp cmp cmp-transform' : 'insp cmp');
    this.body = createEl('div', 'insp-body cmp-body');
    this.el.append(this.renderHeader(), this.body);
    this.render();
  }

  get title(): string {
    if (this.transform) return `${this.comparison.old.file.name} + ${this.transform.mst}`;
    return `${reportDisplayName(this.comparison.old)} vs ${reportDisplayName(this.comparison.new)}`;
  }

  get names(): [string, string] {
    return sideNames(this.comparison, this.transform);
  }

  /** Warnings the transform brings: new warn notes whose title the plain package has not. */
  transformWarnings(): Note[] {
    if (!this.transform) return [];
    const known = new Set(list(this.oldReport.notes).map((n) => n.title));
    return list(this.newReport.notes).filter((n) => n.level === 'warn' && !known.has(n.title));
  }

  markdown(): string {
    const t = this.transform;
    return changeTicketMarkdown(
      this.comparison,
      this.oldReport,
      this.newReport,
      t ? { mst: t.mst, edits: t.edits, warnings: this.transformWarnings() } : undefined,
    );
  }

  fileName(): string {
    return compareFileName(
      this.comparison.old.file.name,
      this.comparison.new.file.name,
      this.transform?.mst,
    );
  }

  dispose(): void {
    if (this.flashTimer !== null) clearTimeout(this.flashTimer);
  }

  onShown(): void {}

  // Header

  private sideCard(side: ComparisonSide, label: string, path: string): HTMLElement {
    const card = createEl('div', 'cmp-side');
    card.appendChild(createEl('div', 'cmp-side-label', label));
    card.appendChild(
      textEl('div', 'cmp-side-name', this.transform ? side.file.name : reportDisplayName(side)),
    );
    const meta = createEl('div', 'cmp-side-meta');
    meta.appendChild(textEl('span', '', side.kind.label));
    if (side.version) meta.appendChild(textEl('span', 'tag', side.version));
    meta.appendChild(createEl('span', '', formatSize(side.file.size)));
    card.appendChild(meta);
    if (path) card.appendChild(textEl('div', 'insp-path', path));
    return card;
  }

  private button(
    label: string,
    icon: string,
    tooltip: string,
    action: (caption: HTMLElement) => void,
  ): HTMLButtonElement {
    const button = createEl('button', 'tbtn');
    button.type = 'button';
    button.title = tooltip;
    const caption = createEl('span', '', label);
    button.append(iconEl(icon), caption);
    button.addEventListener('click', () => action(caption));
    return button;
  }

  private renderHeader(): HTMLElement {
    const head = createEl('div', 'cmp-header');
    const sides = createEl('div', 'cmp-sides');
    const [s1, s2] = this.names;
    const arrow = createEl('div', 'cmp-arrow', '→');
    arrow.setAttribute('aria-hidden', 'true');
    sides.append(
      this.sideCard(this.comparison.old, s1, this.oldPath),
      arrow,
      this.sideCard(this.comparison.new, s2, this.transform ? '' : this.newPath),
    );
    const actions = createEl('div', 'cmp-actions');
    if (!this.transform) {
      actions.append(
        this.button(
          'Swap',
          icons.reset,
          'Swap the two sides: compare the right-hand file against the left-hand one',
          () => this.cb.swap(),
        ),
        this.button(
          'Open left',
          icons.open,
          "Open the left-hand file's full report in a new tab",
          () => this.cb.openReport(this.oldReport, this.oldPath),
        ),
        this.button(
          'Open right',
          icons.open,
          "Open the right-hand file's full report in a new tab",
          () => this.cb.openReport(this.newReport, this.newPath),
        ),
      );
    } else {
      actions.append(
        this.button(
          'Open with transform',
          icons.open,
          'Open the full report of the package with the transform applied',
          () => this.cb.openReport(this.newReport, this.newPath),
        ),
      );
    }
    let copyTimer: ReturnType<typeof setTimeout> | null = null;
    actions.append(
      this.button(
        'Copy as Markdown',
        icons.copy,
        'A change ticket: what to act on, then the detail',
        (caption) => {
          void copyText(this.markdown()).then((copied) => {
            caption.textContent = copied ? 'Copied' : 'Copy failed';
            if (copyTimer !== null) clearTimeout(copyTimer);
            copyTimer = setTimeout(() => (caption.textContent = 'Copy as Markdown'), COPY_FLASH_MS);
          });
        },
      ),
      this.button('Save…', icons.save, 'Save the change ticket as a Markdown file', (caption) => {
        void this.host.saveTextFile(this.fileName(), this.markdown()).then((saved) => {
          if (saved) caption.textContent = 'Saved';
        });
      }),
    );
    head.append(sides, actions);
    return head;
  }

  // Body

  private render(): void {
    const c = this.comparison;
    const body = this.body;
    const verdicts = list(c.verdicts);
    const changes = list(c.changes);
    const quiet = verdicts.length === 0 && changes.length === 0;
    const summary = createEl('div', quiet ? 'cmp-summary same' : 'cmp-summary');
    summary.textContent = quiet
      ? this.transform
        ? quietTransformText(this.transform.edits)
        : 'No difference in what they do.'
      : comparisonSummary(c);
    body.appendChild(summary);

    for (const note of this.transformWarnings()) body.appendChild(this.noteEl(note));
    if (c.old.kind.id !== c.new.kind.id) {
      body.appendChild(
        this.noteEl({
          level: 'info',
          title: 'Different installer types',
          detail:
            'Most of what each does is described differently, so few lines can pair up: they show as added and removed. The verdicts below say what that means for the deployment.',
          evidence: [],
        }),
      );
    }

    const act = section('To act on', verdicts.length === 0 ? 'Nothing.' : undefined);
    body.appendChild(act.head);
    const cards = createEl('div', 'cmp-verdicts');
    for (const v of verdicts) cards.appendChild(this.renderVerdict(v));
    body.appendChild(cards);

    const diff = section('What it does differently');
    diff.tools.appendChild(this.renderChips());
    this.filterBar = searchBar('Filter lines…', (text) => {
      this.query = text;
      this.renderDiff();
    });
    diff.tools.appendChild(this.filterBar);
    body.append(diff.head, this.diffHost);
    this.renderDiff();
    if (c.unchanged !== 0) {
      body.appendChild(
        createEl(
          'div',
          'cmp-unchanged',
          `${c.unchanged} other change${c.unchanged === 1 ? ' is' : 's are'} the same in both.`,
        ),
      );
    }

    const [s1, s2] = this.names;
    body.appendChild(
      section('Deploy, side by side', 'Read from the installers, not tried on a device').head,
    );
    body.appendChild(
      this.sideTable(
        ['Field', s1, s2],
        deployRows(this.oldReport, this.newReport).map((r) => ({
          cells: [r.field, r.old, r.new],
          differs: r.differs,
        })),
      ),
    );

    const facts = list(c.facts);
    if (facts.length > 0) {
      body.appendChild(section('Facts that differ').head);
      body.appendChild(
        this.sideTable(
          ['Fact', s1, s2],
          facts.map((f) => ({ cells: [f.label, f.old ?? '-', f.new ?? '-'], differs: false })),
        ),
      );
    }

    if (this.transform) this.renderEdits(this.transform);

    const payloads = list(c.payloads);
    if (payloads.length > 0) {
      const n = (k: DiffKind) => payloads.filter((p) => p.kind === k).length;
      body.appendChild(
        section(
          'Embedded files that differ',
          `${n('changed')} changed, ${n('added')} added, ${n('removed')} removed`,
        ).head,
      );
      body.appendChild(this.renderPayloads(payloads));
    }
  }

  private noteEl(note: Note): HTMLElement {
    const el = createEl('div', `ov-note ${note.level}`);
    el.appendChild(iconEl(note.level === 'info' ? icons.info : icons.warn, 'ov-note-icon'));
    const text = createEl('div', 'ov-note-text');
    text.appendChild(textEl('div', 'ov-note-title', note.title));
    if (note.detail) text.appendChild(textEl('div', 'ov-note-detail', note.detail));
    el.appendChild(text);
    return el;
  }

  private renderVerdict(v: Verdict): HTMLElement {
    const card = createEl('div', `cmp-verdict ${v.level}`);
    card.dataset['id'] = v.id;
    const top = createEl('div', 'cmp-verdict-head');
    top.append(
      createEl('span', `cmp-level ${v.level}`, verdictLevelLabels[v.level] ?? v.level),
      textEl('span', 'cmp-verdict-title', v.title),
      certaintyChip(v.certainty),
    );
    card.appendChild(top);
    const oldValue = v.old ?? null;
    const newValue = v.new ?? null;
    if (oldValue !== null || newValue !== null) {
      const values = createEl('div', 'cmp-values');
      values.append(
        textEl('span', 'cmp-old', oldValue ?? 'none'),
        createEl('span', 'cmp-to', ' → '),
        textEl('span', 'cmp-new', newValue ?? 'none'),
      );
      card.appendChild(values);
    }
    card.appendChild(textEl('div', 'cmp-action', v.action));
    const category = v.category ?? null;
    if (category !== null) {
      const link = createEl(
        'button',
        'banner-link cmp-reveal',
        `Show the ${lower(categoryLabels[category] ?? category)} lines`,
      );
      link.type = 'button';
      link.addEventListener('click', () => this.reveal(category));
      card.appendChild(link);
    }
    return card;
  }

  private renderChips(): HTMLElement {
    const box = createEl('div', 'cmp-chips');
    const counts = countDiffKinds(this.comparison);
    for (const kind of KIND_ORDER) {
      const label = lower(diffKindLabels[kind]);
      const chip = createEl(
        'button',
        `cmp-chip ${kind} on`,
        `${diffSigns[kind]} ${counts[kind]} ${label}`,
      );
      chip.type = 'button';
      chip.title = `Show or hide ${label} lines`;
      chip.setAttribute('aria-pressed', 'true');
      if (counts[kind] === 0) chip.classList.add('zero');
      chip.addEventListener('click', () => {
        if (this.kinds.has(kind)) this.kinds.delete(kind);
        else this.kinds.add(kind);
        this.syncChips();
        this.renderDiff();
      });
      this.chipEls.set(kind, chip);
      box.appendChild(chip);
    }
    return box;
  }

  private syncChips(): void {
    for (const [kind, chip] of this.chipEls) {
      const on = this.kinds.has(kind);
      chip.classList.toggle('on', on);
      chip.setAttribute('aria-pressed', String(on));
    }
  }

  /** Clears the filter when it hides lines, then jumps to the category's group. */
  reveal(category: ChangeCategory): void {
    if (this.query.trim() !== '' || this.kinds.size < 3) {
      this.query = '';
      const input = this.filterBar?.querySelector('input');
      if (input) input.value = '';
      for (const kind of KIND_ORDER) this.kinds.add(kind);
      this.syncChips();
      this.renderDiff();
    }
    const group = this.diffHost.querySelector<HTMLElement>(
      `.cmp-group[data-category="${CSS.escape(category)}"]`,
    );
    if (!group) return;
    setGroupOpen(group, true);
    group.scrollIntoView({ behavior: 'smooth', block: 'start' });
    group.classList.add('flash');
    if (this.flashTimer !== null) clearTimeout(this.flashTimer);
    this.flashTimer = setTimeout(() => group.classList.remove('flash'), REVEAL_FLASH_MS);
  }

  private renderDiff(): void {
    const needle = this.query.trim().toLowerCase();
    const all = list(this.comparison.changes);
    const shown = all.filter(
      (d) =>
        this.kinds.has(d.kind) &&
        (needle === '' || changeHolds(d.old, needle) || changeHolds(d.new, needle)),
    );
    this.diffHost.replaceChildren();
    if (shown.length === 0) {
      let text = 'No lines match the filter.';
      if (all.length === 0) {
        if (this.transform) text = quietTransformLine(this.transform.edits);
        else if (this.names[0] === 'Old') text = 'Nothing: every change matches the old version.';
        else text = 'Nothing: every change is the same on both sides.';
      }
      this.diffHost.appendChild(createEl('div', 'cmp-empty', text));
      return;
    }
    const groups = new Map<ChangeCategory, ChangeDiff[]>();
    for (const d of shown) {
      const lines = groups.get(d.category);
      if (lines) lines.push(d);
      else groups.set(d.category, [d]);
    }
    const tags = lineTags(this.comparison, this.transform);
    for (const [category, lines] of groups) {
      const collapsed =
        needle === '' &&
        (COLLAPSED_CATEGORIES.has(category) || lines.length > GROUP_COLLAPSE_LINES);
      const tally = KIND_ORDER.map((k) => [k, lines.filter((l) => l.kind === k).length] as const)
        .filter(([, n]) => n > 0)
        .map(([k, n]) => `${diffSigns[k]}${n}`)
        .join(' ');
      const { group, body: rows } = collapsibleGroup({
        group: notableCategories.has(category) ? 'cmp-group notable' : 'cmp-group',
        head: 'cmp-group-head',
        caret: 'cmp-caret',
        body: 'cmp-rows',
        title: [
          createEl('span', 'cmp-group-title', categoryLabels[category] ?? category),
          createEl('span', 'cmp-tally', tally),
        ],
        open: !collapsed,
      });
      group.dataset['category'] = category;
      for (const line of lines) rows.appendChild(this.renderLine(line, tags));
      this.diffHost.appendChild(group);
    }
  }

  private renderLine(diff: ChangeDiff, tags: [string, string]): HTMLElement {
    const row = createEl('div', `cmp-row ${diff.kind}`);
    const left = createEl('div', 'cmp-row-left');
    const sign = createEl('span', `cmp-sign ${diff.kind}`, diffSigns[diff.kind]);
    sign.title = diffKindLabels[diff.kind];
    left.appendChild(sign);
    const chipOf = diff.kind === 'removed' ? diff.old : diff.new;
    if (chipOf) left.appendChild(certaintyChip(chipOf.certainty));
    const right = createEl('div', 'cmp-row-right');
    if (diff.kind === 'changed' && diff.old && diff.new) {
      let oldTag = tags[0];
      if (diff.old.certainty !== diff.new.certainty) {
        oldTag += ` (${diff.old.certainty === 'cant-tell' ? "can't tell" : diff.old.certainty})`;
      }
      right.append(
        this.block(oldTag, diff.old, diff.new, 'del'),
        this.block(tags[1], diff.new, diff.old, 'ins'),
      );
    } else {
      const change = diff.kind === 'removed' ? diff.old : diff.new;
      if (change) right.appendChild(this.block(null, change, null, null));
    }
    row.append(left, right);
    return row;
  }

  /** One change; against another change its differing members are word-diffed. */
  private block(
    tag: string | null,
    change: Change,
    other: Change | null,
    mark: 'del' | 'ins' | null,
  ): HTMLElement {
    const block = createEl('div', 'cmp-block');
    if (tag !== null) block.appendChild(createEl('div', 'cmp-tag', tag));
    const members: [keyof Change, string, string][] = [
      ['summary', 'cmp-line', ''],
      ['target', 'cmp-line mono', ''],
      ['condition', 'cmp-line', 'When '],
      ['context', 'cmp-line', ''],
    ];
    for (const [key, className, prefix] of members) {
      const value = change[key];
      if (typeof value !== 'string' || value === '') continue;
      const line = createEl('div', className);
      if (prefix) line.appendChild(createEl('span', 'cmp-prefix', prefix));
      const otherValue = other ? other[key] : undefined;
      if (mark === null || other === null) {
        line.appendChild(textEl('span', '', value));
      } else if (typeof otherValue !== 'string' || otherValue === '') {
        line.appendChild(textEl('span', mark, value));
      } else if (otherValue === value) {
        line.appendChild(textEl('span', '', value));
      } else {
        const diff =
          mark === 'del' ? wordDiff(value, otherValue).old : wordDiff(otherValue, value).new;
        for (const seg of diff) line.appendChild(textEl('span', seg.changed ? mark : '', seg.text));
      }
      block.appendChild(line);
    }
    return block;
  }

  private sideTable(headers: string[], rows: { cells: string[]; differs: boolean }[]): HTMLElement {
    const table = createEl('table', 'cmp-table');
    const head = createEl('tr');
    for (const h of headers) head.appendChild(textEl('th', '', h));
    table.createTHead().appendChild(head);
    const tbody = table.createTBody();
    for (const r of rows) {
      const tr = createEl('tr');
      if (r.differs) {
        tr.className = 'differs';
        tr.title = 'Differs between the two';
      }
      r.cells.forEach((cell, i) => tr.appendChild(linesEl('td', i === 0 ? 'cmp-key' : '', cell)));
      tbody.appendChild(tr);
    }
    return table;
  }

  private renderEdits(transform: TransformInfo): void {
    const edits = transform.edits;
    const rows = edits ? list(edits.rows) : [];
    const side = edits
      ? `${rows.length} edit${rows.length === 1 ? '' : 's'}, as Windows Installer lists them`
      : '';
    this.body.appendChild(section('Table edits', side).head);
    if (edits && rows.length > 0) {
      const table = createVirtualTable({ columns: list(edits.columns), rows });
      const box = createEl('div', 'cmp-edits');
      box.appendChild(table.el);
      this.body.appendChild(box);
      requestAnimationFrame(() => table.refresh());
    } else if (!edits) {
      this.body.appendChild(
        textEl('div', 'cmp-empty', `Couldn't list the edits: ${transform.editsError ?? ''}`),
      );
    } else {
      this.body.appendChild(createEl('div', 'cmp-empty', 'The transform edits no rows.'));
    }
  }

  private payloadLine(diff: PayloadDiff): HTMLElement {
    const line = createEl('div', `cmp-payload ${diff.kind}`);
    line.appendChild(createEl('span', `cmp-sign ${diff.kind}`, diffSigns[diff.kind]));
    line.appendChild(textEl('span', 'cmp-payload-name', diff.new?.name ?? diff.old?.name ?? ''));
    const size = (n: ByteCount | null | undefined) => (isByteCount(n) ? formatByteCount(n) : '?');
    let sizes: string;
    if (diff.kind === 'changed') {
      sizes = `${size(diff.old?.size)} → ${size(diff.new?.size)}`;
      const a = diff.old?.size ?? null;
      if (a !== null && a === (diff.new?.size ?? null)) sizes += ' (same size, new content)';
    } else sizes = size((diff.kind === 'added' ? diff.new : diff.old)?.size);
    line.appendChild(createEl('span', 'cmp-payload-size', sizes));
    return line;
  }

  private renderPayloads(payloads: PayloadDiff[]): HTMLElement {
    const box = createEl('div', 'cmp-payloads');
    for (const p of payloads.slice(0, PAYLOAD_LINES_SHOWN)) box.appendChild(this.payloadLine(p));
    if (payloads.length > PAYLOAD_LINES_SHOWN) {
      const more = createEl('button', 'banner-link cmp-more', `Show all ${payloads.length}`);
      more.type = 'button';
      more.addEventListener('click', () => {
        more.remove();
        for (const p of payloads.slice(PAYLOAD_LINES_SHOWN)) box.appendChild(this.payloadLine(p));
      });
      box.appendChild(more);
    }
    return box;
  }
}
