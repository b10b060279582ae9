// Plain functions the report views share: pairing, exports, headline and the
// command-line builders of the Options tab.

import type {
  Change,
  ChangeCategory,
  OptionEffect,
  Payload,
  PropertyOption,
} from '../model/report';
import { csvCell } from './csv';

export interface ChangePair {
  summary: string;
  items: Change[];
  tags: string[];
}

export interface PayloadGroup {
  items: Payload[];
  proof: null | 'hash' | 'name-size';
  name: string;
}

/** One cell of an exported list; null and undefined export as empty. */
export type ExportCell = string | number | boolean | null | undefined;

export interface ExportColumn<R = unknown> {
  header: string;
  value: (row: R) => ExportCell;
}

export interface ExportList<R = unknown> {
  name: string;
  fileBase: string;
  columns: ExportColumn<R>[];
  rows: R[];
  meta?: Record<string, unknown>;
}

export type ExportFormat = 'txt' | 'csv' | 'json';
export const exportFormats: readonly ExportFormat[] = ['txt', 'csv', 'json'];

export interface CategoryCount {
  category: ChangeCategory;
  certain: number;
  likely: number;
  cantTell: number;
}

export const HEADLINE_NOUNS: readonly { category: ChangeCategory; one: string; several: string }[] =
  [
    { category: 'starts-at-sign-in', one: 'startup entry', several: 'startup entries' },
    { category: 'scheduled-task', one: 'scheduled task', several: 'scheduled tasks' },
    { category: 'service', one: 'service', several: 'services' },
    { category: 'driver', one: 'driver', several: 'drivers' },
    { category: 'firewall', one: 'firewall rule', several: 'firewall rules' },
    { category: 'root-certificate', one: 'root certificate', several: 'root certificates' },
    { category: 'defender-exclusion', one: 'Defender exclusion', several: 'Defender exclusions' },
    { category: 'user-account', one: 'user account', several: 'user accounts' },
    { category: 'permissions', one: 'permission change', several: 'permission changes' },
    { category: 'browser-extension', one: 'browser extension', several: 'browser extensions' },
  ];

const tagPattern = /\s*\[([^\]]+)\]\s*$/;

export function pairChanges(changes: Change[]): ChangePair[] {
  const pairs: ChangePair[] = [];
  const byKey = new Map<string, ChangePair>();
  for (const change of changes) {
    const match = tagPattern.exec(change.summary);
    const base = match ? change.summary.slice(0, match.index) : change.summary;
    const tag = match ? `[${match[1]}]` : '';
    const key = [change.category, change.certainty, base, change.target ?? ''].join('\u0000');
    let pair = byKey.get(key);
    if (!pair) {
      pair = { summary: base, items: [], tags: [] };
      byKey.set(key, pair);
      pairs.push(pair);
    }
    pair.items.push(change);
    pair.tags.push(tag);
  }
  for (const pair of pairs) pair.tags = pair.tags.map((t, i) => (t === '' ? `#${i + 1}` : t));
  return pairs;
}

export function payloadBaseName(name: string): string {
  const dot = name.indexOf(' · ');
  let base = dot >= 0 ? name.slice(0, dot) : name;
  base = base.replace(/\s*\(supporting file of .*\)$/s, '');
  return base.trim();
}

export function pairPayloads(payloads: Payload[]): PayloadGroup[] {
  const groups: PayloadGroup[] = [];
  const byKey = new Map<string, PayloadGroup>();
  for (const payload of payloads) {
    let key: string;
    if (payload.declaredHash) key = `h\u0000${payload.declaredHash}`;
    else if (
      (typeof payload.size === 'number' && payload.size > 0) ||
      typeof payload.size === 'string'
    ) {
      key = [
        'n',
        payloadBaseName(payload.name).toLowerCase(),
        payload.kind,
        String(payload.size),
      ].join('\u0000');
    } else key = `u\u0000${payload.id}`;
    let group = byKey.get(key);
    if (!group) {
      group = { items: [], proof: null, name: payloadBaseName(payload.name) };
      byKey.set(key, group);
      groups.push(group);
    }
    group.items.push(payload);
  }
  for (const group of groups) {
    if (group.items.length > 1) group.proof = group.items[0]!.declaredHash ? 'hash' : 'name-size';
  }
  return groups;
}

function cellText(value: ExportCell): string {
  return value === null || value === undefined ? '' : String(value);
}

const MAX_TEXT_WIDTH = 60;

export function listAsText<R>(list: ExportList<R>): string {
  if (list.columns.length <= 1) {
    const column = list.columns[0];
    return list.rows.map((row) => (column ? cellText(column.value(row)) : '')).join('\n');
  }
  const table = [
    list.columns.map((c) => c.header),
    ...list.rows.map((row) => list.columns.map((c) => cellText(c.value(row)))),
  ];
  const widths = list.columns.map((_, i) =>
    Math.min(MAX_TEXT_WIDTH, Math.max(...table.map((line) => line[i]!.length))),
  );
  return table
    .map((line) =>
      line
        .map((cell, i) => cell.padEnd(widths[i]!))
        .join('  ')
        .trimEnd(),
    )
    .join('\n');
}

export function listAsCsv<R>(list: ExportList<R>): string {
  const lines = [list.columns.map((c) => csvCell(c.header)).join(',')];
  for (const row of list.rows)
    lines.push(list.columns.map((c) => csvCell(cellText(c.value(row)))).join(','));
  return lines.join('\n');
}

export function listAsJson<R>(list: ExportList<R>): string {
  const out: Record<string, unknown> = { type: list.name, count: list.rows.length };
  for (const [key, value] of Object.entries(list.meta ?? {})) out[key] = value;
  out['rows'] = list.rows.map((row) => {
    const record: Record<string, unknown> = {};
    for (const column of list.columns) {
      const value = column.value(row);
      record[column.header] = value === null || value === undefined ? '' : value;
    }
    return record;
  });
  return JSON.stringify(out, null, 2);
}

export function formatList<R>(list: ExportList<R>, format: string): string {
  if (format === 'txt') return listAsText(list);
  if (format === 'csv') return listAsCsv(list);
  return listAsJson(list);
}

export function countByCategory(changes: Change[]): CategoryCount[] {
  const counts = new Map<ChangeCategory, CategoryCount>();
  for (const change of changes) {
    let count = counts.get(change.category);
    if (!count) {
      count = { category: change.category, certain: 0, likely: 0, cantTell: 0 };
      counts.set(change.category, count);
    }
    if (change.certainty === 'certain') count.certain += 1;
    else if (change.certainty === 'likely') count.likely += 1;
    else count.cantTell += 1;
  }
  return [...counts.values()];
}

export function headlineText(counts: CategoryCount[]): string {
  const parts: string[] = [];
  for (const row of HEADLINE_NOUNS) {
    const count = counts.find((c) => c.category === row.category);
    if (!count) continue;
    const noun = (n: number) => (n === 1 ? row.one : row.several);
    if (count.certain) parts.push(`${count.certain} ${noun(count.certain)}`);
    if (count.likely) parts.push(`${count.likely} likely ${noun(count.likely)}`);
    if (count.cantTell) parts.push(`${count.cantTell} possible ${noun(count.cantTell)}`);
  }
  return parts.length === 0 ? '' : `Declares ${parts.join(', ')}`;
}

export function isQuietEffect(effect: OptionEffect): boolean {
  return (
    effect.turnsOff.length === 0 &&
    effect.turnsOn.length === 0 &&
    effect.changes.length === 0 &&
    !effect.blocksInstall &&
    (effect.componentsOff?.length ?? 0) === 0 &&
    (effect.componentsOn?.length ?? 0) === 0
  );
}

export function quoteEmpty(text: string): string {
  return text === '' ? '""' : text;
}

export function propertyArgument(name: string, value: string): string {
  if (value.length > 0 && !/[\s"]/.test(value)) return `${name}=${value}`;
  return `${name}="${value.replace(/"/g, '""')}"`;
}

export function msiCommand(base: string, pairs: Iterable<[string, string]>): string {
  return [base, ...Array.from(pairs, ([name, value]) => propertyArgument(name, value))].join(' ');
}

export function innoCommand(
  base: string,
  options: PropertyOption[],
  choices: Map<string, string>,
): string {
  const parts: string[] = [];
  const tasks = options
    .filter((o) => o.group === 'task' && choices.has(`task:${o.name}`))
    .map((o) => (choices.get(`task:${o.name}`) === 'off' ? `!${o.name}` : o.name));
  if (tasks.length > 0) parts.push(`/MERGETASKS="${tasks.join(',')}"`);
  const components = options.filter((o) => o.group === 'component');
  if (components.some((o) => choices.has(`component:${o.name}`))) {
    const on = components.filter((o) => {
      const choice = choices.get(`component:${o.name}`);
      return choice !== undefined ? choice === 'on' : o.default === 'selected';
    });
    parts.push(`/COMPONENTS="${on.map((o) => o.name).join(',')}"`);
  }
  return [base, ...parts].join(' ');
}

export function choiceLabel(option: PropertyOption, value: string): string {
  if (option.group === 'task')
    return value === 'on' ? 'ticked' : value === 'off' ? 'unticked' : value;
  if (option.group === 'component')
    return value === 'on' ? 'selected' : value === 'off' ? 'not selected' : value;
  return quoteEmpty(value);
}
