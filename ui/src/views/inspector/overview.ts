// The Overview tab: facts, findings, what the installer will do grouped by
// category, notes and the certainty legend. Reads nothing from the back end.

import {
  list,
  type Certainty,
  type Change,
  type ChangeCategory,
  type Evidence,
  type Note,
  type Report,
} from '../../model/report';
import { countByCategory, headlineText, pairChanges, type ChangePair } from '../../report/lists';
import { currentSettings } from '../../settings/settings';
import {
  categoryLabels,
  certaintyExplanations,
  defaultStateOf,
  notableCategories,
} from '../../vocab/vocab';
import { copyText } from '../../widgets/clipboard';
import { collapsibleGroup } from '../../widgets/collapsible-group';
import { openContextMenu, type MenuItem } from '../../widgets/context-menu';
import { createEl, iconEl } from '../../widgets/dom';
import { icons } from '../../widgets/icons';
import { setSafeText, visibleText } from '../../widgets/safe-text';
import { certaintyChip, makeToggleable, searchBar } from './widgets';

/** What the Overview needs of its inspector. */
export interface OverviewHost {
  report: Report;
  path: string;
  showRoutine: boolean;
  msiTables(): { tabId: string; names: Set<string> } | null;
  showTableRow(table: string, row: string): void;
  showBytes(offset: number, length: number): void;
}

const COLLAPSE_ABOVE = 40;
const MAX_SELECTION = 4096;
const routine = new Set<ChangeCategory>(['files', 'registry']);

function safeEl<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className: string,
  text: string,
): HTMLElementTagNameMap[K] {
  const el = createEl(tag, className);
  setSafeText(el, text);
  return el;
}

function link(label: string, title: string, run: () => void): HTMLButtonElement {
  const button = createEl('button', 'banner-link', label);
  button.type = 'button';
  if (title) button.title = title;
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    run();
  });
  return button;
}

export function factDisplayValue(label: string, value: string): string {
  return label === 'Platform; languages' && value.startsWith(';')
    ? `Intel (not stated)${value}`
    : value;
}

export function renderEvidence(view: OverviewHost, evidence: Evidence): HTMLElement {
  const row = createEl('div', 'ov-evidence-row');
  row.appendChild(safeEl('span', 'ov-ev-source', evidence.source));
  if (evidence.raw) row.appendChild(safeEl('code', '', evidence.raw));
  const tables = view.path !== '' ? view.msiTables() : null;
  if (evidence.table && tables && tables.names.has(evidence.table)) {
    const table = evidence.table;
    const key = evidence.row ?? '';
    row.appendChild(
      evidence.row
        ? link('Show row', `Open the ${table} table at this row`, () =>
            view.showTableRow(table, key),
          )
        : link('Show table', `Open the ${table} table`, () => view.showTableRow(table, '')),
    );
  }
  if (typeof evidence.offset === 'number') {
    const length = evidence.length ?? 0;
    const where = `0x${evidence.offset.toString(16).toUpperCase()}${length ? ` (+${length.toLocaleString()})` : ''}`;
    row.appendChild(createEl('code', '', where));
    if (view.path !== '') {
      const offset = evidence.offset;
      row.appendChild(
        link('Show bytes', '', () =>
          view.showBytes(offset, length ? Math.min(length, MAX_SELECTION) : 1),
        ),
      );
    }
  }
  return row;
}

export function renderNotes(view: OverviewHost, notes: Note[]): HTMLElement {
  const box = createEl('div', 'ov-notes');
  for (const note of notes) {
    const el = createEl('div', `ov-note ${note.level}`);
    el.appendChild(iconEl(note.level === 'info' ? icons.info : icons.warn, 'ov-note-icon'));
    const text = createEl('div', 'ov-note-text');
    text.appendChild(
      safeEl(
        'div',
        'ov-note-title',
        note.level === 'limit' ? `Can't tell: ${note.title}` : note.title,
      ),
    );
    if (note.detail) text.appendChild(safeEl('div', 'ov-note-detail', note.detail));
    for (const evidence of list(note.evidence)) text.appendChild(renderEvidence(view, evidence));
    el.appendChild(text);
    box.appendChild(el);
  }
  return box;
}

function toggleOnClick(row: HTMLElement): void {
  row.addEventListener('click', (event) => {
    if ((window.getSelection()?.toString() ?? '') !== '') return;
    if (event.target instanceof Element && event.target.closest('button')) return;
    const open = row.classList.toggle('open');
    row.setAttribute('aria-expanded', String(open));
  });
}

function evidenceBox(): HTMLElement {
  const box = createEl('div', 'ov-evidence');
  box.addEventListener('click', (event) => event.stopPropagation());
  return box;
}

export function renderChange(view: OverviewHost, change: Change, open: boolean): HTMLElement {
  const row = createEl('div', open ? 'ov-change open' : 'ov-change');
  row.dataset['n'] = '1';
  row.appendChild(certaintyChip(change.certainty));
  const text = createEl('div', 'ov-change-text');
  text.appendChild(safeEl('div', 'ov-change-summary', change.summary));
  if (change.target) text.appendChild(safeEl('div', 'ov-change-line target', change.target));
  if (change.condition) {
    const line = createEl(
      'div',
      defaultStateOf(change) === false ? 'ov-change-line off' : 'ov-change-line',
    );
    line.append(createEl('b', '', 'When'), ' ');
    line.appendChild(safeEl('span', '', change.condition));
    text.appendChild(line);
  }
  // The context is a phrase of its own ("for all users", "to %TEMP%\\app"):
  // no word goes before it.
  if (change.context) text.appendChild(safeEl('div', 'ov-change-line context', change.context));
  const box = evidenceBox();
  if (list(change.evidence).length === 0)
    box.appendChild(createEl('div', 'ov-evidence-row', 'No evidence recorded.'));
  for (const evidence of list(change.evidence)) box.appendChild(renderEvidence(view, evidence));
  text.appendChild(box);
  row.appendChild(text);
  makeToggleable(row, open);
  toggleOnClick(row);
  row.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    const lines = [change.summary, change.target, change.condition, change.context].filter(
      (t): t is string => !!t,
    );
    const items: MenuItem[] = [
      { label: 'Copy line', action: () => void copyText(lines.join('\n')) },
    ];
    const target = change.target;
    if (target) items.push({ label: 'Copy target', action: () => void copyText(target) });
    const rect = row.getBoundingClientRect();
    const atKey = event.clientX === 0 && event.clientY === 0;
    openContextMenu(
      atKey ? rect.left + 24 : event.clientX,
      atKey ? rect.top + 20 : event.clientY,
      items,
    );
  });
  return row;
}

export function renderPairedChange(
  view: OverviewHost,
  pair: ChangePair,
  open: boolean,
): HTMLElement {
  const first = pair.items[0]!;
  const row = createEl('div', open ? 'ov-change paired open' : 'ov-change paired');
  row.dataset['n'] = String(pair.items.length);
  row.appendChild(certaintyChip(first.certainty));
  const text = createEl('div', 'ov-change-text');
  const summary = safeEl('div', 'ov-change-summary', pair.summary);
  const badge = createEl('span', 'ov-pair-badge', `×${pair.items.length}`);
  badge.title = `${pair.items.length} variants of the same change, paired`;
  summary.append(' ', badge);
  text.appendChild(summary);
  if (first.target) text.appendChild(safeEl('div', 'ov-change-line target', first.target));
  pair.items.forEach((change, i) => {
    const line = createEl(
      'div',
      defaultStateOf(change) === false ? 'ov-change-line variant off' : 'ov-change-line variant',
    );
    line.append(createEl('b', '', pair.tags[i] ?? ''), ' ');
    const parts = [change.condition ? `When ${change.condition}` : '', change.context ?? ''].filter(
      (p) => p !== '',
    );
    line.appendChild(safeEl('span', '', parts.length > 0 ? parts.join(' · ') : 'No condition'));
    text.appendChild(line);
  });
  const box = evidenceBox();
  pair.items.forEach((change, i) => {
    for (const evidence of list(change.evidence)) {
      const ev = renderEvidence(view, evidence);
      ev.prepend(createEl('b', '', pair.tags[i] ?? ''), ' ');
      box.appendChild(ev);
    }
  });
  text.appendChild(box);
  row.appendChild(text);
  makeToggleable(row, open);
  toggleOnClick(row);
  return row;
}

function matches(change: Change, needle: string): boolean {
  if (needle === '') return true;
  return [
    change.summary,
    change.target,
    change.condition,
    change.context,
    categoryLabels[change.category],
  ].some((t) => (t ?? '').toLowerCase().includes(needle));
}

export function renderGroups(view: OverviewHost, container: HTMLElement, filter: string): void {
  container.replaceChildren();
  const needle = filter.trim().toLowerCase();
  const groups = new Map<ChangeCategory, Change[]>();
  let hidden = 0;
  for (const change of list(view.report.changes)) {
    if (!matches(change, needle)) continue;
    if (!view.showRoutine && routine.has(change.category)) {
      hidden += 1;
      continue;
    }
    let list = groups.get(change.category);
    if (!list) {
      list = [];
      groups.set(change.category, list);
    }
    list.push(change);
  }
  if (groups.size === 0) {
    const text =
      needle !== ''
        ? 'No changes match the filter.'
        : list(view.report.changes).length > 0
          ? 'Only routine changes (hidden).'
          : 'No changes could be read from this file.';
    container.appendChild(createEl('div', 'ov-empty', text));
  }
  const open = currentSettings().expandEvidence;
  for (const [category, changes] of groups) {
    const classes = ['ov-group'];
    if (notableCategories.has(category)) classes.push('notable');
    const { group, body } = collapsibleGroup({
      group: classes.join(' '),
      head: 'ov-group-head',
      caret: 'ov-caret',
      body: 'ov-changes',
      title: [
        createEl('span', 'ov-group-title', categoryLabels[category] ?? category),
        createEl('span', 'ov-group-count', String(changes.length)),
      ],
      open: changes.length <= COLLAPSE_ABOVE || needle !== '',
    });
    for (const pair of pairChanges(changes)) {
      body.appendChild(
        pair.items.length === 1
          ? renderChange(view, pair.items[0]!, open)
          : renderPairedChange(view, pair, open),
      );
    }
    container.appendChild(group);
  }
  if (hidden > 0) {
    const line = createEl(
      'div',
      'ov-hidden',
      `${hidden} routine file and registry change${hidden === 1 ? '' : 's'} hidden. `,
    );
    line.appendChild(
      link('Show them', '', () => {
        view.showRoutine = true;
        renderGroups(view, container, filter);
      }),
    );
    container.appendChild(line);
  }
}

/** Draws the Overview into the body; `deployCard` is drawn after the top notes when given. */
export function renderOverview(
  view: OverviewHost,
  body: HTMLElement,
  deployCard: HTMLElement | null = null,
): void {
  const r = view.report;
  const root = createEl('div', 'ov');
  if (list(r.facts).length > 0) {
    const facts = createEl('div', 'ov-facts');
    for (const fact of list(r.facts)) {
      const cell = createEl('div', 'ov-fact');
      cell.appendChild(createEl('div', 'ov-fact-label', fact.label));
      const value = safeEl('div', 'ov-fact-value', factDisplayValue(fact.label, fact.value));
      const sources = list(fact.evidence)
        .map((e) => e.source)
        .join('\n');
      if (sources) value.title = visibleText(sources);
      cell.appendChild(value);
      facts.appendChild(cell);
    }
    root.appendChild(facts);
  }
  const changes = list(r.changes);
  const notes = list(r.notes);
  const hasChanges = changes.length > 0;
  const top = hasChanges ? notes.filter((n) => n.level !== 'info') : notes;
  const rest = hasChanges ? notes.filter((n) => n.level === 'info') : [];
  if (top.length > 0) root.appendChild(renderNotes(view, top));
  if (deployCard) root.appendChild(deployCard);

  const toolbar = createEl('div', 'ov-toolbar');
  toolbar.appendChild(createEl('h2', '', 'What it will do'));
  const notable = changes.filter((c) => notableCategories.has(c.category)).length;
  const n = changes.length;
  toolbar.appendChild(
    createEl(
      'span',
      'ov-summary',
      `${n} change${n === 1 ? '' : 's'}${notable ? ` · ${notable} that persist or open the PC` : ''}`,
    ),
  );
  const groups = createEl('div', 'ov-groups');
  toolbar.appendChild(searchBar('Filter changes…', (text) => renderGroups(view, groups, text)));
  root.appendChild(toolbar);
  const headline = headlineText(countByCategory(changes));
  if (headline) root.appendChild(createEl('div', 'ov-headline', headline));
  renderGroups(view, groups, '');
  root.appendChild(groups);
  if (rest.length > 0) {
    const notesBar = createEl('div', 'ov-toolbar');
    notesBar.appendChild(createEl('h2', '', 'Notes'));
    root.append(notesBar, renderNotes(view, rest));
  }
  if (hasChanges || deployCard) {
    const legend = createEl('div', 'ov-legend');
    for (const certainty of ['certain', 'likely', 'cant-tell'] as Certainty[]) {
      const item = createEl('span', 'ov-legend-item');
      item.append(certaintyChip(certainty), ` ${certaintyExplanations[certainty]}`);
      legend.appendChild(item);
    }
    root.appendChild(legend);
  }
  body.appendChild(root);
}
