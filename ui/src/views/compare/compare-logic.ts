// What a comparison shows beyond the back end's answer: side names, version
// order, the word diff inside changed lines, the deploy rows side by side and
// the summary line. Pure: nothing here touches the page.

import type {
  Comparison,
  ComparisonSide,
  DiffKind,
  InstallCommand,
  Report,
  Table,
  VerdictLevel,
} from '../../model/report';
import { list } from '../../model/report';
import { detectionRuleText } from '../../report/intune';
import { factValue, hasDeployFacts, reportDisplayName } from '../../vocab/vocab';

export const verdictLevelLabels: Readonly<Record<VerdictLevel, string>> = {
  action: 'Action',
  review: 'Review',
  info: 'Info',
};

export const diffSigns: Readonly<Record<DiffKind, string>> = {
  added: '+',
  removed: '\u2212',
  changed: '~',
};

export const diffKindLabels: Readonly<Record<DiffKind, string>> = {
  added: 'Added',
  removed: 'Removed',
  changed: 'Changed',
};

/** Categories whose groups start folded: they run to thousands of lines. */
export const COLLAPSED_CATEGORIES: ReadonlySet<string> = new Set(['files', 'registry']);

/** How many edits a transform's edit list holds (all of them, when the list is cut short). */
function editCount(edits: Table | null | undefined): number {
  if (!edits) return 0;
  return Math.max(list(edits.rows).length, edits.totalRows ?? 0);
}

/**
 * What a transform that changes no declared change says of itself: nothing at
 * all only when it edits no table row either; else it counts its edits.
 */
export function quietTransformText(edits: Table | null | undefined): string {
  const n = editCount(edits);
  if (n === 0) return 'The transform changes nothing the package does.';
  return `No change the package declares; ${n.toLocaleString('en-US')} table edit${n === 1 ? '' : 's'}, see below`;
}

/** The same, where the list of changed lines stands empty. */
export function quietTransformLine(edits: Table | null | undefined): string {
  if (editCount(edits) === 0) return 'Nothing: the transform changes nothing the package does.';
  return `Nothing: ${quietTransformText(edits).replace(/^No/, 'no')}.`;
}

/** The largest product of the two token counts that is diffed word by word. */
export const WORD_DIFF_LIMIT = 250_000;

/** What the view and the ticket need of a transform comparison. */
export interface TransformNames {
  mst: string;
}

export interface DiffSegment {
  text: string;
  changed: boolean;
}

export interface DeployRow {
  field: string;
  old: string;
  new: string;
  differs: boolean;
}

/** The two side names: "Old"/"New" only when the left version is the lower one. */
export function sideNames(
  comparison: Comparison,
  transform?: TransformNames | null,
): [string, string] {
  if (transform) return ['Without the transform', `With ${transform.mst}`];
  if (compareDottedVersions(comparison.old.version, comparison.new.version) === -1)
    return ['Old', 'New'];
  return ['Left', 'Right'];
}

/** The tags over the two blocks of a changed line. */
export function lineTags(
  comparison: Comparison,
  transform?: TransformNames | null,
): [string, string] {
  if (transform) return ['Without', 'With'];
  return sideNames(comparison)[0] === 'Old' ? ['Was', 'Now'] : ['Left', 'Right'];
}

export function reportVersion(report: Pick<Report, 'facts'>): string | undefined {
  return factValue(report, 'Version', 'Bundle version', 'Package version', 'Product version');
}

function dottedNumbers(text: string | null | undefined): number[] | null {
  if (typeof text !== 'string') return null;
  const trimmed = text.trim();
  if (!/^\d+(\.\d+)*$/.test(trimmed)) return null;
  return trimmed.split('.').map(Number);
}

/** -1, 0 or 1 for two dotted decimal versions; null when either is not one. */
export function compareDottedVersions(
  a: string | null | undefined,
  b: string | null | undefined,
): -1 | 0 | 1 | null {
  const x = dottedNumbers(a);
  const y = dottedNumbers(b);
  if (x === null || y === null) return null;
  for (let i = 0; i < Math.max(x.length, y.length); i += 1) {
    const p = x[i] ?? 0;
    const q = y[i] ?? 0;
    if (p !== q) return p < q ? -1 : 1;
  }
  return 0;
}

/** True when a's version is the higher one. */
export function isNewerReport(a: Pick<Report, 'facts'>, b: Pick<Report, 'facts'>): boolean {
  return compareDottedVersions(reportVersion(a), reportVersion(b)) === 1;
}

const TOKEN = /[A-Za-z0-9_]+|\s+|[\s\S]/gu;

function tokens(text: string): string[] {
  return text.match(TOKEN) ?? [];
}

function segments(parts: string[], dropped: boolean[]): DiffSegment[] {
  const out: DiffSegment[] = [];
  parts.forEach((text, i) => {
    const changed = dropped[i]!;
    const last = out[out.length - 1];
    if (last && last.changed === changed) last.text += text;
    else out.push({ text, changed });
  });
  return out;
}

/** The longest common run of tokens decides what stays; the rest is marked. */
export function wordDiff(
  oldText: string,
  newText: string,
): { old: DiffSegment[]; new: DiffSegment[] } {
  if (oldText === newText)
    return { old: [{ text: oldText, changed: false }], new: [{ text: newText, changed: false }] };
  const a = tokens(oldText);
  const b = tokens(newText);
  const m = a.length;
  const n = b.length;
  if (m * n > WORD_DIFF_LIMIT) {
    return { old: [{ text: oldText, changed: true }], new: [{ text: newText, changed: true }] };
  }
  const width = n + 1;
  const L = new Uint32Array((m + 1) * width);
  for (let i = m - 1; i >= 0; i -= 1) {
    for (let j = n - 1; j >= 0; j -= 1) {
      L[i * width + j] =
        a[i] === b[j]
          ? L[(i + 1) * width + j + 1]! + 1
          : Math.max(L[(i + 1) * width + j]!, L[i * width + j + 1]!);
    }
  }
  const droppedA = new Array<boolean>(m).fill(true);
  const droppedB = new Array<boolean>(n).fill(true);
  let i = 0;
  let j = 0;
  while (i < m && j < n) {
    if (a[i] === b[j]) {
      droppedA[i] = false;
      droppedB[j] = false;
      i += 1;
      j += 1;
    } else if (L[(i + 1) * width + j]! >= L[i * width + j + 1]!) i += 1;
    else j += 1;
  }
  return { old: segments(a, droppedA), new: segments(b, droppedB) };
}

function silentCommand(report: Report, prefix: string): string | undefined {
  const found = list<InstallCommand>(report.commands).find((c) => c.label.startsWith(prefix));
  return found?.command ?? undefined;
}

/** Lower case, the own file name as "{file}", quotes around it dropped. */
function normalisedCommand(command: string, fileName: string): string {
  const own = fileName.toLowerCase();
  let text = command.toLowerCase();
  if (own !== '') text = text.split(own).join('{file}');
  return text.split('"{file}"').join('{file}');
}

interface DeployValues {
  install?: string;
  uninstall?: string;
  runAs?: string;
  restart?: string;
  returnCodes?: string;
  minimum?: string;
  detection?: string;
  requirements?: string;
}

function deployValues(report: Report): DeployValues {
  const deploy = hasDeployFacts(report.deploy) ? report.deploy! : null;
  const values: DeployValues = {};
  const install = silentCommand(report, 'Silent install');
  const uninstall = silentCommand(report, 'Silent uninstall');
  if (install !== undefined) values.install = install;
  if (uninstall !== undefined) values.uninstall = uninstall;
  if (!deploy) return values;
  if (deploy.runAs) values.runAs = deploy.runAs.label;
  if (deploy.restart) values.restart = deploy.restart.label;
  if (deploy.minimumWindows) values.minimum = deploy.minimumWindows.label;
  if (deploy.returnCodes) {
    values.returnCodes = [...list(deploy.returnCodes.codes)]
      .sort((x, y) => x.code - y.code)
      .map((c) => `${c.code} ${c.kind}`)
      .join(', ');
  }
  const rule = list(deploy.detection)[0];
  if (rule) values.detection = `${rule.title}: ${detectionRuleText(rule)}`;
  else if (deploy.detectionNote) values.detection = deploy.detectionNote;
  const requirements = list(deploy.requirements);
  if (requirements.length > 0) {
    values.requirements = requirements
      .map((r) => `${r.label}: ${r.value}${r.met === false ? ' (fails on Windows 10/11)' : ''}`)
      .join('\n');
  }
  return values;
}

/** The eight deployment fields of both reports, "-" where a report has none. */
export function deployRows(oldReport: Report, newReport: Report): DeployRow[] {
  const a = deployValues(oldReport);
  const b = deployValues(newReport);
  const fields: [string, keyof DeployValues][] = [
    ['Install command', 'install'],
    ['Uninstall command', 'uninstall'],
    ['Install behaviour', 'runAs'],
    ['Restart behaviour', 'restart'],
    ['Return codes', 'returnCodes'],
    ['Minimum operating system', 'minimum'],
    ['Detection', 'detection'],
    ['Requirements', 'requirements'],
  ];
  return fields.map(([field, key]) => {
    const old = a[key] ?? '-';
    const now = b[key] ?? '-';
    const command = key === 'install' || key === 'uninstall';
    const differs = command
      ? normalisedCommand(old, oldReport.file.name) !== normalisedCommand(now, newReport.file.name)
      : old !== now;
    return { field, old, new: now, differs };
  });
}

export function countDiffKinds(comparison: Pick<Comparison, 'changes'>): Record<DiffKind, number> {
  const counts: Record<DiffKind, number> = { added: 0, removed: 0, changed: 0 };
  for (const diff of list(comparison.changes)) counts[diff.kind] += 1;
  return counts;
}

/** "2 to act on · 3 changed, 1 added · 120 the same". */
export function comparisonSummary(comparison: Comparison): string {
  const verdicts = list(comparison.verdicts);
  const parts: string[] = [];
  const act = verdicts.filter((v) => v.level === 'action').length;
  const review = verdicts.filter((v) => v.level === 'review').length;
  if (act > 0) parts.push(`${act} to act on`);
  if (review > 0) parts.push(`${review} to review`);
  const counts = countDiffKinds(comparison);
  const kinds = (['changed', 'added', 'removed'] as const)
    .filter((k) => counts[k] > 0)
    .map((k) => `${counts[k]} ${k}`);
  if (kinds.length > 0) parts.push(kinds.join(', '));
  else if (verdicts.length === 0) parts.push('No differences');
  parts.push(`${comparison.unchanged} the same`);
  return parts.join(' · ');
}

/** "{display name} ({kind label}, version {version})". */
export function sideDescription(side: ComparisonSide): string {
  const version = side.version ? `, version ${side.version}` : '';
  return `${reportDisplayName(side)} (${side.kind.label}${version})`;
}

/** A file name as the base of a default name: unsafe runs as "_", last extension off. */
export function safeBaseName(name: string): string {
  return name.replace(/[^A-Za-z0-9_. -]+/g, '_').replace(/\.[^.]*$/, '');
}

/** The change ticket's default file name. */
export function compareFileName(oldName: string, newName: string, mstName?: string | null): string {
  if (mstName) return `${safeBaseName(oldName)} + ${safeBaseName(mstName)} - Tarnsight.md`;
  return `${safeBaseName(oldName)} vs ${safeBaseName(newName)} - Tarnsight.md`;
}
