// The comparison as a Markdown change ticket: what to act on first, then the
// detail. Plain text built from the comparison and the two reports.

import type { Change, Comparison, Note, PayloadDiff, Report, Table } from '../../model/report';
import { list } from '../../model/report';
import { isByteCount, type ByteCount } from '../../report/byte-count';
import { categoryLabels, certaintyLabels, reportDisplayName } from '../../vocab/vocab';
import {
  comparisonSummary,
  deployRows,
  lineTags,
  quietTransformLine,
  sideDescription,
  sideNames,
  verdictLevelLabels,
} from './compare-logic';

export const TICKET_EDIT_ROWS = 500;
export const TICKET_PAYLOAD_LINES = 300;

export interface TicketTransform {
  mst: string;
  edits: Table | null;
  warnings: Note[];
}

/** A table cell: "|" escaped, line breaks as "<br>". */
export function ticketCell(text: string): string {
  return text.replace(/\|/g, '\\|').replace(/\r?\n/g, '<br>');
}

/** A code span; backticks inside become apostrophes. */
export function ticketCode(text: string): string {
  return `\`${text.replace(/`/g, "'")}\``;
}

function row(cells: string[]): string {
  return `| ${cells.join(' | ')} |`;
}

function byteSize(size: ByteCount | null | undefined): string {
  if (!isByteCount(size)) return '';
  return ` (${(typeof size === 'number' ? size : BigInt(size)).toLocaleString('en-US')} bytes)`;
}

function payloadLine(diff: PayloadDiff): string {
  if (diff.kind === 'added') return `- Added: ${diff.new?.name ?? ''}${byteSize(diff.new?.size)}`;
  if (diff.kind === 'removed')
    return `- Removed: ${diff.old?.name ?? ''}${byteSize(diff.old?.size)}`;
  const name = diff.new?.name ?? diff.old?.name ?? '';
  return `- Changed: ${name}${byteSize(diff.old?.size)} → ${byteSize(diff.new?.size).trimStart()}`;
}

function nothingLine(comparison: Comparison, transform: TicketTransform | undefined): string {
  if (transform) return `_${quietTransformLine(transform.edits)}_`;
  if (sideNames(comparison)[0] === 'Old') return '_Nothing: every change matches the old version._';
  return '_Nothing: every change is the same on both sides._';
}

export function changeTicketMarkdown(
  comparison: Comparison,
  oldReport?: Report,
  newReport?: Report,
  transform?: TicketTransform,
): string {
  const [s1, s2] = sideNames(comparison, transform);
  const [t1, t2] = lineTags(comparison, transform);
  const out: string[] = [];
  if (transform) out.push(`# ${comparison.old.file.name} + ${transform.mst}`, '');
  else
    out.push(`# ${reportDisplayName(comparison.old)} → ${reportDisplayName(comparison.new)}`, '');
  out.push(
    `- **${s1}:** ${sideDescription(comparison.old)}`,
    `- **${s2}:** ${sideDescription(comparison.new)}`,
    '',
  );
  if (transform) out.push('The transform was applied in memory. Neither file was changed.', '');
  out.push(comparisonSummary(comparison), '');
  if (transform) {
    for (const note of transform.warnings) {
      out.push(`> **Warning:** ${note.title}${note.detail ? `. ${note.detail}` : ''}`, '');
    }
  }

  out.push('## To act on', '');
  const verdicts = list(comparison.verdicts);
  if (verdicts.length === 0) out.push('_Nothing: no difference that needs action._');
  for (const v of verdicts) {
    const hasValue = (v.old ?? null) !== null || (v.new ?? null) !== null;
    const values = hasValue ? ` (${v.old ?? 'none'} → ${v.new ?? 'none'})` : '';
    const certainty = certaintyLabels[v.certainty] ?? v.certainty;
    out.push(
      `- **${verdictLevelLabels[v.level] ?? v.level}, ${certainty}:** ${v.title}${values}. ${v.action}`,
    );
  }
  out.push('');

  if (oldReport && newReport) {
    out.push('## Deploy, side by side', '', `| Field | ${s1} | ${s2} |`, '|---|---|---|');
    for (const r of deployRows(oldReport, newReport)) {
      out.push(row([r.differs ? `**${r.field}**` : r.field, ticketCell(r.old), ticketCell(r.new)]));
    }
    out.push('', '_Fields in bold differ. Read from the installers, not tried on a device._', '');
  }

  out.push('## What it does differently', '');
  const changes = list(comparison.changes);
  if (changes.length === 0) out.push(nothingLine(comparison, transform));
  const entry = (tag: string, change: Change | null | undefined) => {
    if (!change) return;
    out.push(
      `- ${tag} **${certaintyLabels[change.certainty] ?? change.certainty}:** ${change.summary}`,
    );
    if (change.target) out.push(`  - ${ticketCode(change.target)}`);
    if (change.condition) out.push(`  - When: ${change.condition}`);
  };
  let category: string | null = null;
  for (const diff of changes) {
    if (diff.category !== category) {
      category = diff.category;
      out.push(`### ${categoryLabels[diff.category] ?? diff.category}`, '');
    }
    if (diff.kind === 'added') entry('Added', diff.new);
    else if (diff.kind === 'removed') entry('Removed', diff.old);
    else {
      entry(t1, diff.old);
      entry(t2, diff.new);
    }
  }
  // The section always ends with a blank line, so "---" below stays a rule.
  out.push('');

  const facts = list(comparison.facts);
  if (facts.length > 0) {
    out.push('## Facts that differ', '', `| Fact | ${s1} | ${s2} |`, '|---|---|---|');
    for (const f of facts)
      out.push(row([ticketCell(f.label), ticketCell(f.old ?? '-'), ticketCell(f.new ?? '-')]));
    out.push('');
  }

  if (transform) {
    out.push('## Table edits', '');
    const edits = transform.edits;
    if (edits && list(edits.rows).length > 0) {
      const columns = list(edits.columns);
      const rows = list(edits.rows);
      out.push(
        row(columns.map((c) => ticketCell(c.name))),
        `|${columns.map(() => '---').join('|')}|`,
      );
      for (const cells of rows.slice(0, TICKET_EDIT_ROWS))
        out.push(row(cells.map((c) => ticketCell(c ?? ''))));
      const more =
        rows.length > TICKET_EDIT_ROWS ? `; the first ${TICKET_EDIT_ROWS} are shown` : '';
      out.push(
        '',
        `_${rows.length} edit${rows.length === 1 ? '' : 's'}, as Windows Installer lists them${more}._`,
        '',
      );
    } else if (edits) out.push('_The transform edits no rows._', '');
    else out.push("_The edits couldn't be listed._", '');
  }

  const payloads = list(comparison.payloads);
  if (payloads.length > 0) {
    out.push('## Embedded files that differ', '');
    for (const diff of payloads.slice(0, TICKET_PAYLOAD_LINES)) out.push(payloadLine(diff));
    if (payloads.length > TICKET_PAYLOAD_LINES)
      out.push(`- … ${payloads.length - TICKET_PAYLOAD_LINES} more`);
    out.push('');
  }

  out.push('---');
  out.push(
    transform
      ? 'Generated by Tarnsight without running the installer or changing either file.'
      : 'Generated by Tarnsight without running either installer.',
  );
  return out.join('\n');
}
