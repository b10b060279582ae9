// A report as Markdown, for Export Report.

import { list, type Report } from '../model/report';
import { formatByteCount, isByteCount } from '../report/byte-count';
import { detectionRuleText } from '../report/intune';
import { formatSize } from '../settings/settings';
import { categoryLabels, certaintyLabels, hasDeployFacts, reportDisplayName } from '../vocab/vocab';

const PAYLOAD_LINES = 500;

/** A table cell or inline value: pipes escaped, line breaks as blanks. */
function t(text: string): string {
  return text.replace(/\|/g, '\\|').replace(/\r?\n/g, ' ');
}

const code = (text: string) => '`' + text.replace(/`/g, "'") + '`';
const certainty = (c: string) => certaintyLabels[c as keyof typeof certaintyLabels] ?? c;

export function reportMarkdown(report: Report): string {
  const lines: string[] = [];
  lines.push(`# ${reportDisplayName(report)}`, '');
  const kind = report.kind;
  lines.push(
    `**${kind.label}**${kind.builtWith ? `, built with ${kind.builtWith}` : ''} · ${formatSize(report.file.size)}`,
    '',
  );
  const sig = report.signature;
  if (sig) {
    lines.push(
      `**Signature:** ${sig.statusText}${sig.signer ? `, signed by ${sig.signer}` : ''}${sig.timestamp ? ` (timestamp ${sig.timestamp})` : ''}. Checked offline; revocation not checked.`,
      '',
    );
  }
  const facts = list(report.facts);
  if (facts.length > 0) {
    lines.push('| | |', '|---|---|');
    for (const fact of facts) lines.push(`| ${t(fact.label)} | ${t(fact.value)} |`);
    lines.push('');
  }
  const commands = list(report.commands).filter((c) => c.command);
  const deploy = report.deploy;
  const deployFacts = hasDeployFacts(deploy);
  if (commands.length > 0 || deployFacts) {
    lines.push('## Deploy', '');
    for (const c of commands)
      lines.push(`- **${c.label}** (${certainty(c.certainty)}): ${code(c.command!)}`);
    if (deploy) {
      if (deploy.runAs)
        lines.push(
          `- **Install behaviour** (${certainty(deploy.runAs.certainty)}): ${deploy.runAs.label}. ${deploy.runAs.basis}`,
        );
      if (deploy.restart)
        lines.push(
          `- **Restart behaviour** (${certainty(deploy.restart.certainty)}): ${deploy.restart.label}. ${deploy.restart.basis}`,
        );
      if (deploy.returnCodes) {
        const codes = list(deploy.returnCodes.codes)
          .map((r) => `${r.code} ${r.kind}`)
          .join(', ');
        lines.push(`- **Return codes** (${certainty(deploy.returnCodes.certainty)}): ${codes}`);
      }
      if (deploy.minimumWindows) {
        const m = deploy.minimumWindows;
        lines.push(
          `- **Minimum operating system** (${certainty(m.certainty)}): ${m.label}. ${m.basis}`,
        );
      }
      for (const r of list(deploy.requirements)) {
        const phrase =
          r.met === true
            ? 'holds on 64-bit Windows 10/11'
            : r.met === false
              ? 'blocks the install on 64-bit Windows 10/11'
              : 'decided at install time';
        lines.push(`- **${r.label}:** ${t(r.value)} (${phrase})`);
      }
      list(deploy.detection).forEach((rule, i) => {
        lines.push(
          `- **${i === 0 ? 'Detection' : 'Or detect by'}** (${certainty(rule.certainty)}): ${rule.title}. ${rule.basis}`,
        );
        if (rule.kind !== 'script') lines.push(`  - ${code(detectionRuleText(rule))}`);
      });
      if (deploy.detectionNote) lines.push(`- **Detection:** ${deploy.detectionNote}`);
    }
    if (deployFacts) lines.push('', '_Read from the installer, not tried on a device._');
    lines.push('');
  }
  lines.push('## What it will do', '');
  const changes = list(report.changes);
  let previous: string | null = null;
  for (const change of changes) {
    if (change.category !== previous) {
      lines.push(`### ${categoryLabels[change.category] ?? change.category}`, '');
      previous = change.category;
    }
    lines.push(`- **${certainty(change.certainty)}:** ${change.summary}`);
    if (change.target) lines.push(`  - ${code(change.target)}`);
    if (change.condition) lines.push(`  - When: ${change.condition}`);
    if (change.context) lines.push(`  - As: ${change.context}`);
    const evidence = list(change.evidence);
    if (evidence.length > 0)
      lines.push(`  - Evidence: ${evidence.map((e) => e.source).join('; ')}`);
  }
  if (changes.length === 0) lines.push('_No changes could be read from this file._');
  lines.push('');
  const notes = list(report.notes);
  if (notes.length > 0) {
    lines.push('## Notes', '');
    for (const note of notes) {
      const kind =
        note.level === 'warn' ? 'Warning' : note.level === 'limit' ? "Can't tell" : 'Note';
      lines.push(`- **${kind}:** ${note.title}${note.detail ? `. ${note.detail}` : ''}`);
    }
    lines.push('');
  }
  const payloads = list(report.payloads);
  if (payloads.length > 0) {
    lines.push('## Embedded files', '');
    for (const p of payloads.slice(0, PAYLOAD_LINES)) {
      const size = isByteCount(p.size) ? `, ${formatByteCount(p.size)}` : '';
      lines.push(`- ${p.name} (${p.kind}${size}): ${p.location}`);
    }
    if (payloads.length > PAYLOAD_LINES) lines.push(`- … ${payloads.length - PAYLOAD_LINES} more`);
    lines.push('');
  }
  lines.push(
    '---',
    "Certain = read from the installer's own data · Likely = inferred · Can't tell = not decidable from the file.",
    'Generated by Tarnsight without running the installer.',
  );
  return lines.join('\n');
}

/** "{name} - Tarnsight.{format}" with the name made safe and its last extension cut. */
export function exportReportFileName(fileName: string, format: 'md' | 'json'): string {
  const safe = fileName.replace(/[^A-Za-z0-9_. -]+/g, '_');
  const dot = safe.lastIndexOf('.');
  const base = dot >= 0 ? safe.slice(0, dot) : safe;
  return `${base} - Tarnsight.${format}`;
}
