// The deploy card of the Overview: what Intune's Win32 app form asks, read
// from the report, with the Intune JSON and what it cannot carry.

import {
  list,
  type Certainty,
  type Report,
  type Requirement,
  type Updater,
} from '../../model/report';
import {
  buildIntuneApp,
  detectionRuleText,
  intuneGaps,
  leftOutText,
  requirementsLeftOut,
} from '../../report/intune';
import { hasDeployFacts, updaterVerdictLabel } from '../../vocab/vocab';
import { createEl } from '../../widgets/dom';
import { setSafePreText, setSafeText } from '../../widgets/safe-text';
import { certaintyChip, copyButton } from './widgets';

export interface DeployHost {
  report: Report;
  path: string;
  msiTables(): { tabId: string; names: Set<string> } | null;
  showTableRow(table: string, row: string): void;
}

const returnCodeLabels: Record<string, string> = {
  success: 'Success',
  softReboot: 'Soft reboot',
  hardReboot: 'Hard reboot',
  retry: 'Retry',
  failed: 'Failed',
};

function safe<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className: string,
  text: string,
): HTMLElementTagNameMap[K] {
  const el = createEl(tag, className);
  setSafeText(el, text);
  return el;
}

export function deployRow(
  key: string,
  certainty: Certainty,
  value: string | HTMLElement,
  basis?: string,
): HTMLElement {
  const row = createEl('div', 'ov-cmd ov-deploy-row');
  row.appendChild(certaintyChip(certainty));
  const label = createEl('div', 'ov-cmd-label');
  label.appendChild(createEl('span', 'ov-deploy-key', key));
  const v = createEl('span', 'ov-deploy-value');
  if (typeof value === 'string') setSafeText(v, value);
  else v.appendChild(value);
  label.appendChild(v);
  row.appendChild(label);
  if (basis !== undefined) row.appendChild(safe('div', 'ov-cmd-basis', basis));
  return row;
}

function codeLine(text: string, copyLabel = 'Copy'): HTMLElement {
  const line = createEl('div', 'ov-cmd-line');
  line.append(
    safe('code', '', text),
    copyButton(copyLabel, () => text),
  );
  return line;
}

export function updaterRow(updater: Updater): HTMLElement {
  let summary = updater.summary;
  const parts0 = list(updater.parts);
  const only = parts0.length === 1 ? parts0[0]! : null;
  if (only && summary.endsWith(`: ${only.what}`))
    summary = summary.slice(0, summary.length - only.what.length - 2);
  const row = deployRow(
    'Updater',
    updater.certainty,
    updaterVerdictLabel(updater.verdict),
    summary,
  );
  row.classList.add('ov-updater', updater.verdict);
  const parts = createEl('ul', 'ov-updater-parts');
  for (const part of list(updater.parts)) {
    const item = createEl('li');
    const state =
      part.onByDefault === true
        ? 'on by default'
        : part.onByDefault === false
          ? 'off by default'
          : 'not settled by the file';
    item.append(
      certaintyChip(part.certainty),
      ' ',
      safe('span', '', part.what),
      ' ',
      createEl('span', 'ov-req unknown', state),
    );
    parts.appendChild(item);
  }
  row.appendChild(parts);
  for (const sw of updater.switches ?? []) {
    const line = createEl('div', 'ov-cmd-line ov-updater-switch');
    line.append(
      certaintyChip(sw.certainty),
      safe('code', '', sw.setting),
      copyButton('Copy', () => sw.setting),
      safe('span', 'ov-updater-why', `${sw.effect}. ${sw.basis}`),
    );
    row.appendChild(line);
  }
  if (updater.note) row.appendChild(safe('div', 'ov-cmd-basis', updater.note));
  return row;
}

function requirementRow(view: DeployHost, requirement: Requirement): HTMLElement {
  const row = deployRow(requirement.label, requirement.certainty, requirement.value);
  const label = row.querySelector('.ov-cmd-label')!;
  const status =
    requirement.met === true
      ? createEl('span', 'ov-req ok', 'holds on 64-bit Windows 10/11')
      : requirement.met === false
        ? createEl('span', 'ov-req bad', 'blocks the install on 64-bit Windows 10/11')
        : createEl('span', 'ov-req unknown', 'decided at install time');
  label.appendChild(status);
  const evidence = (requirement.evidence ?? []).find((e) => !!e.table);
  const tables = view.path !== '' ? view.msiTables() : null;
  if (evidence?.table && tables?.names.has(evidence.table)) {
    const table = evidence.table;
    const link = createEl('button', 'banner-link', 'Show row');
    link.type = 'button';
    link.addEventListener('click', () => view.showTableRow(table, evidence.row ?? ''));
    label.appendChild(link);
  }
  return row;
}

/** The card, or null when the report has no command, deploy fact or updater. */
export function renderDeploy(view: DeployHost): HTMLElement | null {
  const r = view.report;
  const commands = r.commands ?? [];
  const deploy = hasDeployFacts(r.deploy) ? r.deploy! : null;
  const updater = r.deploy?.updater ?? null;
  if (commands.length === 0 && !deploy && !updater) return null;
  const card = createEl('div', 'ov-cmds ov-deploy');
  const toolbar = createEl('div', 'ov-toolbar');
  toolbar.appendChild(
    createEl('h2', '', deploy ? 'Deploy' : commands.length > 0 ? 'Silent commands' : 'Updater'),
  );
  card.appendChild(toolbar);
  let gaps: string[] = [];
  let leftOut = '';
  if (deploy) {
    toolbar.appendChild(
      createEl('span', 'ov-summary', "What Intune's Win32 app form asks, read from the installer"),
    );
    const app = buildIntuneApp(r);
    if (app) {
      const json = copyButton(
        'Copy Intune JSON',
        () => JSON.stringify(app, null, 2),
        'tbtn deploy-json',
      );
      json.title =
        'Microsoft Graph JSON for an Intune Win32 app (v1.0), with the recommended detection rule';
      toolbar.appendChild(json);
      gaps = intuneGaps(app, r);
      leftOut = leftOutText(requirementsLeftOut(r, app));
    }
    if (gaps.length > 0) {
      const list =
        gaps.length === 1
          ? gaps[0]!
          : `${gaps.slice(0, -1).join(', ')} and ${gaps[gaps.length - 1]!}`;
      card.appendChild(
        createEl(
          'div',
          'ov-deploy-gaps',
          `Intune also needs ${list} before you upload: ${gaps.length === 1 ? 'it' : 'they'} can't be read from this file (see below).`,
        ),
      );
    }
  }
  commands.forEach((command, i) => {
    const row = createEl('div', 'ov-cmd');
    row.append(certaintyChip(command.certainty), safe('div', 'ov-cmd-label', command.label));
    if (command.command) row.appendChild(codeLine(command.command));
    const next = commands[i + 1];
    if (!next || next.basis !== command.basis)
      row.appendChild(safe('div', 'ov-cmd-basis', command.basis));
    card.appendChild(row);
  });
  if (!deploy) {
    if (updater) card.appendChild(updaterRow(updater));
    return card;
  }
  if (deploy.runAs)
    card.appendChild(
      deployRow(
        'Install behaviour',
        deploy.runAs.certainty,
        deploy.runAs.label,
        deploy.runAs.basis,
      ),
    );
  if (deploy.restart)
    card.appendChild(
      deployRow(
        'Restart behaviour',
        deploy.restart.certainty,
        deploy.restart.label,
        deploy.restart.basis,
      ),
    );
  if (deploy.returnCodes) {
    const value = createEl('span');
    list(deploy.returnCodes.codes).forEach((code, i) => {
      if (i > 0) value.append(' · ');
      const span = createEl(
        'span',
        'ov-code',
        `${code.code} ${returnCodeLabels[code.kind] ?? code.kind}`,
      );
      span.title = code.meaning;
      value.appendChild(span);
    });
    card.appendChild(
      deployRow('Return codes', deploy.returnCodes.certainty, value, deploy.returnCodes.basis),
    );
  }
  for (const requirement of list(deploy.requirements).filter((q) => q.label === 'Architecture'))
    card.appendChild(requirementRow(view, requirement));
  if (gaps.includes('an operating system architecture')) {
    card.appendChild(
      deployRow(
        'Architecture',
        'cant-tell',
        'Not read from the file',
        "Tarnsight read no architecture limit from this installer. Intune's form asks for one: choose it there.",
      ),
    );
  }
  if (deploy.minimumWindows) {
    const m = deploy.minimumWindows;
    card.appendChild(deployRow('Minimum operating system', m.certainty, m.label, m.basis));
  } else if (gaps.includes('a minimum operating system')) {
    card.appendChild(
      deployRow(
        'Minimum operating system',
        'cant-tell',
        'Not read from the file',
        "Tarnsight read no minimum Windows version from this installer. Intune's form asks for one: choose the oldest Windows release you support.",
      ),
    );
  }
  if (leftOut !== '')
    card.appendChild(createEl('div', 'ov-deploy-foot ov-deploy-leftout', leftOut));
  for (const requirement of list(deploy.requirements).filter((q) => q.label !== 'Architecture'))
    card.appendChild(requirementRow(view, requirement));
  const rules = list(deploy.detection);
  rules.forEach((rule, i) => {
    const row = deployRow(i === 0 ? 'Detection' : 'Or detect by', rule.certainty, rule.title);
    if (i === 0 && rules.length > 1)
      row
        .querySelector('.ov-cmd-label')!
        .appendChild(createEl('span', 'tag ov-rec', 'Recommended'));
    if (rule.kind === 'script') {
      const line = createEl('div', 'ov-cmd-line');
      const fold = createEl('details', 'ov-script');
      const script = createEl('pre');
      setSafePreText(script, rule.script ?? '');
      fold.append(createEl('summary', '', 'PowerShell detection script'), script);
      line.append(
        fold,
        copyButton('Copy script', () => rule.script ?? ''),
      );
      row.appendChild(line);
    } else {
      row.appendChild(codeLine(detectionRuleText(rule)));
    }
    row.appendChild(safe('div', 'ov-cmd-basis', rule.basis));
    card.appendChild(row);
  });
  if (deploy.detectionNote) {
    if (rules.length === 0)
      card.appendChild(
        deployRow('Detection', 'cant-tell', 'No rule from the file', deploy.detectionNote),
      );
    else card.appendChild(safe('div', 'ov-deploy-foot', deploy.detectionNote));
  }
  if (updater) card.appendChild(updaterRow(updater));
  card.appendChild(
    createEl(
      'div',
      'ov-deploy-foot',
      'Read from the installer. Not tried on a device: check it once in a test deployment.',
    ),
  );
  return card;
}
