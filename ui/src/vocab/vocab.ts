// The words in which a report is shown, and a few report lookups. Pure.

import type { Certainty, Change, ChangeCategory, Deploy, Report } from '../model/report';

export const categoryLabels: Readonly<Record<ChangeCategory, string>> = {
  'starts-at-sign-in': 'Starts at sign-in',
  'scheduled-task': 'Scheduled tasks',
  service: 'Background services',
  driver: 'Drivers',
  firewall: 'Firewall rules',
  'root-certificate': 'Trusted root certificates',
  'defender-exclusion': 'Defender exclusions',
  'user-account': 'User accounts',
  permissions: 'Permission changes',
  'runs-code': 'Runs code during install',
  downloads: 'Downloads during install',
  'removes-software': 'Removes other software',
  'shell-extension': 'Right-click menu / shell extensions',
  'browser-extension': 'Browser extensions',
  'file-association': 'File associations',
  'com-registration': 'COM registration',
  environment: 'PATH / environment',
  'hosts-file': 'Hosts file',
  shortcut: 'Shortcuts',
  'uninstall-entry': 'Add/Remove Programs entry',
  files: 'Files',
  registry: 'Registry',
  reboot: 'Restart',
  other: 'Other',
};

/** The categories in their fixed order. */
export const categoryOrder = Object.keys(categoryLabels) as ChangeCategory[];

/** The nine categories that persist or open the PC. */
export const notableCategories: ReadonlySet<ChangeCategory> = new Set<ChangeCategory>([
  'starts-at-sign-in',
  'scheduled-task',
  'service',
  'driver',
  'firewall',
  'root-certificate',
  'defender-exclusion',
  'user-account',
  'browser-extension',
]);

export const certaintyLabels: Readonly<Record<Certainty, string>> = {
  certain: 'Certain',
  likely: 'Likely',
  'cant-tell': "Can't tell",
};

export const certaintyExplanations: Readonly<Record<Certainty, string>> = {
  certain: "Read from the installer's own data",
  likely: 'Inferred: a string in the code, a convention, an imported API',
  'cant-tell': "The installer doesn't say; not decidable from the file",
};

export const updaterVerdictLabels: Readonly<Record<string, string>> = {
  installs: 'Updates itself',
  ships: 'Updates itself (the app runs its updater)',
  depends: 'May set up an updater',
  optional: 'Updater off by default',
};

export function updaterVerdictLabel(verdict: string): string {
  return Object.prototype.hasOwnProperty.call(updaterVerdictLabels, verdict)
    ? updaterVerdictLabels[verdict]!
    : verdict;
}

const offPhrases = [
  'false on a default install',
  'off by default',
  'default: skipped',
  'not installed by default',
  'does not run',
  'unticked by default',
  'unchecked by default',
  'not in the default setup type',
];
const installTimePhrases = [
  'depends on values only known at install time',
  'whose default depends',
  'decided at install time',
  "decided by the setup's [code]",
];

/** On (true), off on a default install (false), or decided only while installing (null). */
export function defaultStateOf(change: Pick<Change, 'condition'>): boolean | null {
  const condition = change.condition;
  if (condition === undefined || condition === null || condition === '') return true;
  const text = condition.toLowerCase();
  if (offPhrases.some((p) => text.includes(p))) return false;
  if (installTimePhrases.some((p) => text.includes(p))) return null;
  return true;
}

/** Whether a deploy record holds any deployment fact (the updater does not count). */
export function hasDeployFacts(deploy: Deploy | null | undefined): boolean {
  if (!deploy) return false;
  return (
    !!deploy.runAs ||
    !!deploy.restart ||
    !!deploy.returnCodes ||
    !!deploy.minimumWindows ||
    (deploy.requirements?.length ?? 0) > 0 ||
    (deploy.detection?.length ?? 0) > 0 ||
    (deploy.detectionNote !== undefined && deploy.detectionNote !== null)
  );
}

/** The value of the first label that has a non-empty first fact. */
export function factValue(report: Pick<Report, 'facts'>, ...labels: string[]): string | undefined {
  for (const label of labels) {
    const fact = report.facts.find((f) => f.label === label && f.value !== '');
    if (fact) return fact.value;
  }
  return undefined;
}

/** The file name, followed by " + " and each applied transform's name. */
export function reportDisplayName(report: Pick<Report, 'file' | 'transforms'>): string {
  const names = (report.transforms ?? []).map((t) => t.name);
  return [report.file.name, ...names].join(' + ');
}

/** The paths of the applied transforms, in order, empty ones skipped. */
export function transformPaths(report: Pick<Report, 'transforms'>): string[] {
  return (report.transforms ?? []).map((t) => t.path ?? '').filter((p) => p !== '');
}
