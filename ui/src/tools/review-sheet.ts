// The review sheet: one printable HTML document summarising a report for a
// packaging change review. Pure: the text is built from the report, the
// hashes (when known) and the date.

import {
  list,
  type Certainty,
  type Change,
  type ChangeCategory,
  type InstallCommand,
  type Report,
} from '../model/report';
import { detectionRuleText } from '../report/intune';
import {
  categoryLabels,
  certaintyExplanations,
  certaintyLabels,
  factValue,
  hasDeployFacts,
  updaterVerdictLabel,
} from '../vocab/vocab';

/** The file's hashes and one SHA-256 per applied transform (null where hashing failed). */
export interface SheetHashes {
  sha256: string;
  sha1: string;
  transforms: (string | null)[];
}

export const SIGNOFF_CATEGORIES: readonly ChangeCategory[] = [
  'service',
  'driver',
  'firewall',
  'scheduled-task',
  'starts-at-sign-in',
  'root-certificate',
  'defender-exclusion',
  'user-account',
  'browser-extension',
  'permissions',
  'hosts-file',
  'shell-extension',
  'removes-software',
  'downloads',
];
export const SIGNOFF_ROWS_PER_CATEGORY = 12;
const CODE_ROWS = 8;
const SIGNOFF_TARGET_CHARS = 220;
const CODE_TARGET_CHARS = 160;
const CONDITION_CHARS = 200;
const CONTEXT_CHARS = 120;

export const SHEET_PREVIEW_TAGS: readonly string[] = [
  'style',
  'div',
  'span',
  'p',
  'b',
  'code',
  'br',
  'h1',
  'h2',
  'h3',
  'table',
  'thead',
  'tbody',
  'tr',
  'th',
  'td',
  'footer',
];

const CSS_RULES: [string, string][] = [
  ['@page', 'size: A4; margin: 14mm 14mm 16mm;'],
  ['*', 'box-sizing: border-box;'],
  [
    'body',
    "margin: 0; font: 9.5pt/1.35 'Segoe UI', system-ui, sans-serif; color: #111; background: #fff;",
  ],
  ['.sheet', 'max-width: 190mm; margin: 0 auto; padding: 8mm 0;'],
  ['h1', 'font-size: 17pt; margin: 0;'],
  [
    'h2',
    'font-size: 11pt; margin: 11px 0 5px; padding-bottom: 2px; border-bottom: 1.5px solid #222;',
  ],
  ['h3', 'font-size: 9.5pt; margin: 8px 0 3px; color: #333;'],
  ['.sub', 'color: #555; margin-top: 2px;'],
  ['table', 'width: 100%; border-collapse: collapse;'],
  [
    'th, td',
    'text-align: left; vertical-align: top; padding: 2px 5px; border-bottom: 1px solid #ddd;',
  ],
  ['.ident th, .deploy th', 'width: 34mm; color: #444; font-weight: 600;'],
  ['tr, .tile, .signoff, .warn', 'break-inside: avoid; page-break-inside: avoid;'],
  [
    'code, .mono',
    "font-family: Consolas, 'Cascadia Mono', monospace; font-size: 8.5pt; overflow-wrap: anywhere;",
  ],
  ['.tiles', 'display: grid; grid-template-columns: repeat(6, 1fr); gap: 4px;'],
  ['.tile', 'border: 1px solid #bbb; border-radius: 4px; padding: 3px 6px; font-size: 8.5pt;'],
  ['.tile b', 'display: block; font-size: 12.5pt; line-height: 1.1;'],
  ['.tile.hit', 'border-color: #b26b00; background: #fff6e6;'],
  ['.tile.zero', 'color: #888;'],
  ['.lines td.c', 'width: 22mm;'],
  ['.lines td.what', 'width: 62mm;'],
  [
    '.cert',
    'display: inline-block; font-size: 8pt; font-weight: 600; padding: 0 5px; border-radius: 3px; border: 1px solid;',
  ],
  ['.cert.certain', 'color: #1a6e5b; border-color: #1a6e5b;'],
  ['.cert.likely', 'color: #1659a8; border-color: #1659a8;'],
  ['.cert.cant-tell', 'color: #666; border-color: #888; border-style: dashed;'],
  ['.when', 'color: #555; font-size: 9pt;'],
  [
    '.warn',
    'border-left: 3px solid #b26b00; padding: 3px 8px; margin: 4px 0; background: #fffaf0;',
  ],
  ['.none', 'color: #666; font-style: italic;'],
  ['.signoff td', 'height: 8mm; border: 1px solid #999;'],
  ['.signoff th', 'width: 34mm; border: 1px solid #999; background: #f4f4f4;'],
  [
    'footer',
    'margin-top: 14px; font-size: 8.5pt; color: #555; border-top: 1px solid #ccc; padding-top: 5px;',
  ],
];

/** The sheet's own style sheet; it begins and ends with a line break. */
export const SHEET_CSS =
  '\n' + CSS_RULES.map(([selector, body]) => `${selector} { ${body} }\n`).join('');

const OWN_UPDATER_CATEGORIES: ReadonlySet<string> = new Set([
  'service',
  'scheduled-task',
  'starts-at-sign-in',
  'downloads',
]);

export function escapeSheetHtml(text: string | null | undefined): string {
  if (text === undefined || text === null) return '';
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/** A text longer than n characters becomes its first n−1 characters and "…". */
export function truncateText(text: string, n: number): string {
  if (text.length <= n) return text;
  const kept: string[] = [];
  for (const ch of text) {
    if (kept.length === n) return kept.slice(0, n - 1).join('') + '…';
    kept.push(ch);
  }
  return text;
}

/** The VBScript custom actions of the first custom-action table, and those that are scheduled. */
export function vbscriptActionCounts(report: Report): { count: number; scheduled: number } {
  for (const tab of list(report.tabs)) {
    for (const block of list(tab.blocks)) {
      if (block.type !== 'table' || block.id !== 'msi-custom-actions') continue;
      const columns = list(block.columns);
      const kind = columns.findIndex((c) => c.name === 'Kind');
      const when = columns.findIndex((c) => c.name === 'When');
      let count = 0;
      let scheduled = 0;
      for (const row of list(block.rows)) {
        if (kind < 0 || !(row[kind] ?? '').startsWith('VBScript')) continue;
        count += 1;
        if (when >= 0 && row[when] !== 'not scheduled') scheduled += 1;
      }
      return { count, scheduled };
    }
  }
  return { count: 0, scheduled: 0 };
}

/** The first change that looks like the product's own updater. */
export function findOwnUpdater(report: Report): Change | undefined {
  return list(report.changes).find(
    (c) =>
      OWN_UPDATER_CATEGORIES.has(c.category) &&
      `${c.summary ?? ''} ${c.target ?? ''}`.toLowerCase().includes('update'),
  );
}

const e = escapeSheetHtml;

function badge(certainty: Certainty | string): string {
  const label = Object.prototype.hasOwnProperty.call(certaintyLabels, certainty)
    ? certaintyLabels[certainty as Certainty]
    : e(certainty);
  return `<span class="cert ${e(certainty)}">${label}</span>`;
}

/** A two-cell row; the value is markup already. */
const row = (label: string, value: string) => `<tr><th>${e(label)}</th><td>${value}</td></tr>`;

const notComputed = '<span class="none">not computed</span>';
const hashCell = (hash: string | null | undefined) =>
  hash ? `<code>${e(hash)}</code>` : notComputed;

function identity(report: Report): { product: string; version?: string; publisher?: string } {
  const facts = { facts: list(report.facts) };
  return {
    product:
      factValue(facts, 'Product', 'Product name', 'Bundle name', 'Display name', 'Package name') ??
      report.file.name,
    version: factValue(facts, 'Version', 'Bundle version', 'Package version', 'Product version'),
    publisher: factValue(facts, 'Publisher', 'Publisher name', 'Authors'),
  };
}

function packageSection(
  report: Report,
  hashes: SheetHashes | null,
  publisher: string | undefined,
): string {
  let html = '<h2>Package</h2><table class="ident">';
  html += row('File', e(report.file.name));
  list(report.transforms).forEach((t, i) => {
    html += row(
      'Transform',
      `${e(t.name)} <span class="when">(applied in memory; everything below includes its edits)</span>` +
        `<div>SHA-256 ${hashCell(hashes?.transforms[i])}</div>`,
    );
  });
  const kind = report.kind;
  html += row('Type', e(kind.label) + (kind.builtWith ? `, built with ${e(kind.builtWith)}` : ''));
  if (publisher !== undefined) html += row('Publisher', e(publisher));
  html += row('Size', `${e(new Intl.NumberFormat('en-US').format(report.file.size))} bytes`);
  html += row('SHA-256', hashCell(hashes?.sha256));
  const sig = report.signature;
  if (sig) {
    let text = e(sig.statusText);
    if (sig.signer) text += `, signed by <b>${e(sig.signer)}</b>`;
    if (sig.timestamp) text += `, timestamp ${e(sig.timestamp)}`;
    html += row('Signature', `${text}. Checked offline; revocation not checked.`);
  } else {
    html += row('Signature', '<span class="none">not checked</span>');
  }
  return html + '</table>';
}

const TILES: [string, ChangeCategory][] = [
  ['Services', 'service'],
  ['Drivers', 'driver'],
  ['Firewall rules', 'firewall'],
  ['Scheduled tasks', 'scheduled-task'],
  ['Starts at sign-in', 'starts-at-sign-in'],
  ['Root certificates', 'root-certificate'],
  ['Defender exclusions', 'defender-exclusion'],
  ['User accounts', 'user-account'],
  ['Browser extensions', 'browser-extension'],
  ['Downloads while installing', 'downloads'],
];

function tile(label: string, value: string, hit: boolean): string {
  const cls = hit ? 'tile hit' : value === '0' || value === 'none seen' ? 'tile zero' : 'tile';
  return `<div class="${cls}"><b>${value}</b>${label}</div>`;
}

function tilesSection(report: Report, changes: Change[]): string {
  const counted = (category: ChangeCategory) =>
    changes.filter((c) => c.category === category).length;
  let html = '<h2>At a glance</h2><div class="tiles">';
  for (const [label, category] of TILES) {
    const n = counted(category);
    html += tile(label, String(n), n > 0);
  }
  const vbs = vbscriptActionCounts(report);
  const vbsValue =
    vbs.count > 0 && vbs.scheduled !== vbs.count
      ? `${vbs.count} (${vbs.scheduled} run)`
      : String(vbs.count);
  html += tile('VBScript actions', vbsValue, vbs.count > 0);
  const updater = findOwnUpdater(report);
  html += tile('Own updater', updater ? 'yes' : 'none seen', updater !== undefined);
  return html + '</div>';
}

const more = (n: number) => `<p class="none">and ${n} more in the full report.</p>`;

function signoffSection(changes: Change[]): string {
  let html = '<h2>What it adds that needs sign-off</h2>';
  let any = false;
  for (const category of SIGNOFF_CATEGORIES) {
    const of = changes.filter((c) => c.category === category);
    if (of.length === 0) continue;
    any = true;
    html += `<h3>${categoryLabels[category]} (${of.length})</h3><table class="lines">`;
    for (const c of of.slice(0, SIGNOFF_ROWS_PER_CATEGORY)) {
      let where = '';
      if (c.target) where += `<code>${e(truncateText(c.target, SIGNOFF_TARGET_CHARS))}</code>`;
      if (c.condition)
        where += `<div class="when">When: ${e(truncateText(c.condition, CONDITION_CHARS))}</div>`;
      if (c.context)
        where += `<div class="when">As: ${e(truncateText(c.context, CONTEXT_CHARS))}</div>`;
      html += `<tr><td class="c">${badge(c.certainty)}</td><td class="what">${e(c.summary)}</td><td>${where}</td></tr>`;
    }
    html += '</table>';
    if (of.length > SIGNOFF_ROWS_PER_CATEGORY) html += more(of.length - SIGNOFF_ROWS_PER_CATEGORY);
  }
  if (!any) {
    html +=
      '<p class="none">Nothing of these kinds: no services, drivers, firewall rules, tasks, startup entries, certificates, ' +
      'exclusions, accounts, extensions or downloads were found.</p>';
  }
  return html;
}

function codeSection(changes: Change[]): string {
  const runs = changes.filter((c) => c.category === 'runs-code');
  let html = `<h2>Code it runs during install (${runs.length})</h2>`;
  if (runs.length === 0) return html + '<p class="none">None found.</p>';
  html += '<table class="lines">';
  for (const c of runs.slice(0, CODE_ROWS)) {
    const target = c.target ? `<code>${e(truncateText(c.target, CODE_TARGET_CHARS))}</code>` : '';
    html += `<tr><td class="c">${badge(c.certainty)}</td><td class="what">${e(c.summary)}</td><td>${target}</td></tr>`;
  }
  html += '</table>';
  if (runs.length > CODE_ROWS) html += more(runs.length - CODE_ROWS);
  return html;
}

function commandCell(command: InstallCommand): string {
  return command.command
    ? `<code>${e(command.command)}</code> ${badge(command.certainty)}`
    : `<span class="none">can't tell</span>`;
}

function requirementPhrase(met: boolean | null | undefined): string {
  if (met === true) return 'holds on 64-bit Windows 10/11';
  if (met === false) return 'fails on 64-bit Windows 10/11';
  return 'decided at install time';
}

function deploySection(report: Report): string {
  let html = '<h2>Deploy</h2><table class="deploy">';
  const commands = list(report.commands);
  const install = commands.find((c) => c.label.startsWith('Silent install'));
  const uninstall = commands.find((c) => c.label.startsWith('Silent uninstall'));
  if (install) html += row('Install command', commandCell(install));
  if (uninstall) html += row('Uninstall command', commandCell(uninstall));
  const deploy = report.deploy;
  if (deploy) {
    const choices: [string, typeof deploy.runAs][] = [
      ['Install behaviour', deploy.runAs],
      ['Restart behaviour', deploy.restart],
      ['Minimum operating system', deploy.minimumWindows],
    ];
    for (const [label, choice] of choices)
      if (choice) html += row(label, `${e(choice.label)} ${badge(choice.certainty)}`);
    if (deploy.returnCodes) {
      const codes = list(deploy.returnCodes.codes)
        .map((r) => `${e(String(r.code))} ${e(r.kind)}`)
        .join(', ');
      html += row('Return codes', `${codes} ${badge(deploy.returnCodes.certainty)}`);
    }
    const rule = list(deploy.detection)[0];
    if (rule) {
      let value = `${e(rule.title)} ${badge(rule.certainty)}`;
      if (rule.kind !== 'script') value += `<div><code>${e(detectionRuleText(rule))}</code></div>`;
      html += row('Detection', value);
    } else if (deploy.detectionNote !== undefined && deploy.detectionNote !== null) {
      html += row('Detection', e(deploy.detectionNote));
    }
    for (const r of list(deploy.requirements)) {
      html += row(r.label, `${e(r.value)} <span class="when">(${requirementPhrase(r.met)})</span>`);
    }
    const updater = deploy.updater;
    if (updater) {
      let value = `${e(updaterVerdictLabel(updater.verdict))} ${badge(updater.certainty)}<div>${e(updater.summary)}</div>`;
      for (const s of list(updater.switches)) {
        if (s.turns === 'off')
          value += `<div><code>${e(s.setting)}</code> turns it off ${badge(s.certainty)}</div>`;
      }
      if (updater.note) value += `<div class="when">${e(updater.note)}</div>`;
      html += row('Updater', value);
    }
  }
  if (!install && !hasDeployFacts(deploy)) {
    html +=
      '<tr><td class="none" colspan="2">No deployment details can be read from this file.</td></tr>';
  }
  return html + '</table>';
}

function warningsSection(report: Report): string {
  const warnings = list(report.notes).filter((n) => n.level === 'warn');
  if (warnings.length === 0) return '';
  let html = '<h2>Warnings</h2>';
  for (const n of warnings)
    html += `<div class="warn"><b>${e(n.title)}</b>${n.detail ? ` ${e(n.detail)}` : ''}</div>`;
  return html;
}

const SIGNOFF_ROWS = [
  'Reviewed by',
  'Decision (approve / reject)',
  'Date',
  'Change ticket',
  'Notes',
];

function footer(): string {
  const legend = (['certain', 'likely', 'cant-tell'] as const)
    .map((c) => `${badge(c)} ${certaintyExplanations[c]}`)
    .join(' &nbsp; ');
  return (
    `<footer>${legend}<br>Generated by Tarnsight from the installer file, without running it. ` +
    "Behaviour decided at install time by the installer's own code can't be read from the file.</footer>"
  );
}

/** The whole sheet as one HTML document. */
export function reviewSheetHtml(report: Report, hashes: SheetHashes | null, date: string): string {
  const { product, version, publisher } = identity(report);
  const heading = e(product) + (version !== undefined ? ` ${e(version)}` : '');
  const changes = list(report.changes);
  const transforms = list(report.transforms);
  const applied =
    transforms.length > 0 ? ` with ${transforms.map((t) => e(t.name)).join(', ')} applied` : '';
  const vbs = vbscriptActionCounts(report);
  const parts = [
    '<!doctype html>',
    '<html lang="en"><head><meta charset="utf-8">',
    `<title>Review: ${heading}</title>`,
    `<style>${SHEET_CSS}</style></head><body><div class="sheet">`,
    `<h1>${heading}</h1>`,
    `<div class="sub">Package review · ${e(date)} · read from the installer${applied}, which was not run</div>`,
    packageSection(report, hashes, publisher),
    tilesSection(report, changes),
    signoffSection(changes),
    codeSection(changes),
    vbs.count > 0
      ? `<div class="warn"><b>${vbs.count} VBScript custom action${vbs.count === 1 ? '' : 's'}.</b>` +
        ' Microsoft plans to stop enabling VBScript by default around 2027, and says these may stop working then.</div>'
      : '',
    deploySection(report),
    warningsSection(report),
    '<div class="signoff"><h2>Sign-off</h2><table>' +
      SIGNOFF_ROWS.map((label) => `<tr><th>${label}</th><td></td></tr>`).join('') +
      '</table></div>',
    footer(),
    '</div></body></html>',
  ];
  return parts.join('');
}

/** "{name} - review sheet.html" with the name made safe and its last extension cut. */
export function reviewSheetFileName(fileName: string): string {
  const safe = fileName.replace(/[^A-Za-z0-9_. -]+/g, '_');
  const dot = safe.lastIndexOf('.');
  return `${dot >= 0 ? safe.slice(0, dot) : safe} - review sheet.html`;
}
