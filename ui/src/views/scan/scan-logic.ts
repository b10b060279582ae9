// What the folder scan shows of its rows: cells, chips, banner, status and the
// CSV. Pure: nothing here touches the page.

import type { Column, ScanRow, ScanSummary } from '../../model/report';
import { guardFormula } from '../../report/csv';
import { categoryLabels } from '../../vocab/vocab';

/** Time between the first row after a re-draw and the batched re-draw. */
export const ROW_BATCH_MS = 200;

export type ScanFilter = 'all' | 'vbscript' | 'unread' | 'notable' | 'errors';

export const SCAN_FILTERS: readonly { id: ScanFilter; label: string }[] = [
  { id: 'all', label: 'All' },
  { id: 'vbscript', label: 'VBScript' },
  { id: 'unread', label: 'MSIs not read' },
  { id: 'notable', label: 'Notable changes' },
  { id: 'errors', label: 'Errors' },
];

export const SCAN_COLUMNS: readonly Column[] = [
  { name: 'Name', kind: 'path' },
  { name: 'Type', kind: 'text' },
  { name: 'Notable', kind: 'text' },
  { name: 'VBScript', kind: 'number' },
  { name: 'MSIs inside', kind: 'text' },
  { name: 'Signer', kind: 'text' },
  { name: 'Install behaviour', kind: 'text' },
  { name: 'Product', kind: 'text' },
  { name: 'Version', kind: 'mono' },
  { name: 'Silent install', kind: 'mono' },
  { name: 'Folder', kind: 'path' },
];

export const SCAN_CSV_HEADERS: readonly string[] = [
  'Name',
  'Type',
  'Product',
  'Version',
  'Publisher',
  'Signature',
  'Signer',
  'Install behaviour',
  'Silent install',
  'VBScript actions',
  'VBScript scheduled',
  'Embedded MSIs',
  'Embedded MSIs not read',
  'Embedded VBScript actions',
  'Embedded VBScript scheduled',
  'Embedded not read because',
  'Notable changes',
  'Changes',
  'Warnings',
  'Error',
  'Size',
  'Path',
];

const plural = (n: number) => (n === 1 ? '' : 's');

export function vbscriptTotal(row: ScanRow): number {
  return row.vbscript + row.embeddedVbscript;
}

export function msisInsideText(row: ScanRow): string {
  if (row.embeddedMsis === 0) return '';
  if (row.embeddedUnread > 0) {
    const why = row.embeddedUnreadWhy ? ` · ${row.embeddedUnreadWhy}` : '';
    return `${row.embeddedMsis - row.embeddedUnread} of ${row.embeddedMsis} read${why}`;
  }
  return `${row.embeddedMsis} read`;
}

export function signatureStatusText(status: string | null | undefined): string {
  switch (status) {
    case 'valid':
      return 'valid';
    case 'invalid':
      return 'invalid';
    case 'not-signed':
      return 'not signed';
    case 'unchecked':
      return 'not checked';
    default:
      return '';
  }
}

export function notableText(row: ScanRow): string {
  return (row.notable ?? [])
    .map((n) => `${n.count} ${(categoryLabels[n.category] ?? n.category).toLowerCase()}`)
    .join('; ');
}

/** The formula guard, then RFC 4180 quoting only where the cell needs it. */
export function csvCell(text: string): string {
  const guarded = guardFormula(text);
  return /[",\n\r]/.test(guarded) ? `"${guarded.replace(/"/g, '""')}"` : guarded;
}

function csvCells(row: ScanRow): string[] {
  return [
    row.name,
    row.kindLabel,
    row.product ?? '',
    row.version ?? '',
    row.publisher ?? '',
    signatureStatusText(row.signature),
    row.signer ?? '',
    row.runAs ?? '',
    row.installCommand ?? '',
    String(row.vbscript),
    String(row.vbscriptScheduled),
    String(row.embeddedMsis),
    String(row.embeddedUnread),
    String(row.embeddedVbscript),
    String(row.embeddedVbscriptScheduled),
    row.embeddedUnreadWhy ?? '',
    notableText(row),
    String(row.changes),
    String(row.warnings),
    row.error ?? '',
    String(row.size),
    row.path,
  ];
}

/** Every row, headers first, CR LF after each line. */
export function scanCsv(rows: readonly ScanRow[]): string {
  const lines = [SCAN_CSV_HEADERS.join(',')];
  for (const row of rows) lines.push(csvCells(row).map(csvCell).join(','));
  return lines.join('\r\n') + '\r\n';
}

export function rowMatchesFilter(row: ScanRow, filter: ScanFilter): boolean {
  switch (filter) {
    case 'vbscript':
      return vbscriptTotal(row) > 0;
    case 'unread':
      return row.embeddedUnread > 0;
    case 'notable':
      return (row.notable ?? []).length > 0;
    case 'errors':
      return !!row.error;
    default:
      return true;
  }
}

/** The row's folder below the root ("." for the root itself), any letter case. */
export function relativeFolder(row: ScanRow, root: string): string {
  const folder = row.path.slice(0, Math.max(0, row.path.length - (row.name.length + 1)));
  // A root given with its trailing separator ("C:\") still matches "C:".
  const base = root.replace(/[\\/]+$/, '');
  if (!folder.toLowerCase().startsWith(base.toLowerCase())) return folder;
  const rest = folder.slice(base.length).replace(/^[\\/]/, '');
  return rest === '' ? '.' : rest;
}

/** The cells of SCAN_COLUMNS for one row, the Folder cell last. */
export function scanTableCells(row: ScanRow, root: string): string[] {
  const vb = vbscriptTotal(row);
  return [
    row.name,
    row.error ? "Couldn't be read" : row.kindLabel,
    notableText(row),
    vb > 0 ? String(vb) : '',
    msisInsideText(row),
    row.signer ? row.signer : signatureStatusText(row.signature),
    row.runAs ?? '',
    row.product ?? '',
    row.version ?? '',
    row.installCommand ?? '',
    relativeFolder(row, root),
  ];
}

export function scanTitle(root: string): string {
  const parts = root.split(/[\\/]/).filter((p) => p !== '');
  return `Scan: ${parts[parts.length - 1] ?? root}`;
}

export function scanCsvFileName(title: string): string {
  const base = title.replace(/^Scan: /, '').replace(/[^A-Za-z0-9_. -]+/g, '_');
  return `${base} - installer scan.csv`;
}

export function runningStatus(rows: number): string {
  return rows === 0 ? 'Looking for installers…' : `${rows} installer${plural(rows)} read…`;
}

export function finalStatus(summary: ScanSummary): string {
  let text = `${summary.scanned} of ${summary.files} installer${plural(summary.files)} read in ${(summary.millis / 1000).toFixed(1)} s`;
  if (summary.errors !== 0) text += ` · ${summary.errors} couldn't be read`;
  if (summary.cancelled) text += ' · stopped';
  return text;
}

export interface ScanBanner {
  level: 'warn' | 'info';
  title: string;
  details: string[];
}

/** The banner over all rows; null while there are none. */
export function scanBanner(rows: readonly ScanRow[], ended: boolean): ScanBanner | null {
  if (rows.length === 0) return null;
  let readInside = 0;
  let msis = 0;
  let withVb = 0;
  let actions = 0;
  let unread = 0;
  let unreadIn = 0;
  for (const row of rows) {
    readInside += row.embeddedMsis - row.embeddedUnread;
    if (row.kind === 'msi') msis += 1;
    if (row.vbscript > 0) withVb += 1;
    withVb += row.embeddedWithVbscript;
    actions += vbscriptTotal(row);
    unread += row.embeddedUnread;
    if (row.embeddedUnread > 0) unreadIn += 1;
  }
  msis += readInside;
  const inside =
    readInside !== 0
      ? ` ${readInside} of the ${msis} ${readInside === 1 ? 'is' : 'are'} inside other installers.`
      : '';
  const unreadText =
    `${unread} MSI${plural(unread)} inside ${unreadIn} installer${plural(unreadIn)} ${unread === 1 ? 'was' : 'were'}` +
    ` not read, so ${unread === 1 ? 'its' : 'their'} custom actions are unknown.`;
  const hint = 'Use the MSIs not read filter to list them, with why.';
  const level = withVb !== 0 || unread !== 0 ? 'warn' : 'info';
  if (withVb !== 0) {
    const details = [
      'Microsoft plans to stop enabling VBScript by default around 2027, and says these custom actions may stop working then. Use the VBScript filter to list them.' +
        inside,
    ];
    if (unread !== 0) details.push(`${unreadText} ${hint}`);
    return {
      level,
      title: `${withVb} of ${msis} MSI${plural(msis)} ${withVb === 1 ? 'has' : 'have'} VBScript custom actions (${actions} action${plural(actions)})`,
      details,
    };
  }
  const none = ended
    ? `No VBScript custom actions in the ${msis} MSI${plural(msis)} read`
    : 'No VBScript custom actions so far';
  if (unread !== 0) return { level, title: unreadText, details: [hint, `${none}.${inside}`] };
  return { level, title: none, details: inside ? [inside.slice(1)] : [] };
}
