// The records the back end answers, as the page reads them. Optional members
// may be missing or null; the page treats both alike.

export type Certainty = 'certain' | 'likely' | 'cant-tell';

export type ChangeCategory =
  | 'starts-at-sign-in'
  | 'scheduled-task'
  | 'service'
  | 'driver'
  | 'firewall'
  | 'root-certificate'
  | 'defender-exclusion'
  | 'user-account'
  | 'permissions'
  | 'runs-code'
  | 'downloads'
  | 'removes-software'
  | 'shell-extension'
  | 'browser-extension'
  | 'file-association'
  | 'com-registration'
  | 'environment'
  | 'hosts-file'
  | 'shortcut'
  | 'uninstall-entry'
  | 'files'
  | 'registry'
  | 'reboot'
  | 'other';

export interface FileFacts {
  name: string;
  path?: string | null;
  size: number;
}

export interface Evidence {
  source: string;
  offset?: number | null;
  length?: number | null;
  raw?: string | null;
  table?: string | null;
  row?: string | null;
}

export interface InstallerKind {
  id: string;
  label: string;
  builtWith?: string | null;
  certainty: Certainty;
  evidence: Evidence[];
}

export interface Fact {
  label: string;
  value: string;
  certainty: Certainty;
  evidence: Evidence[];
}

export type SignatureStatus = 'valid' | 'invalid' | 'not-signed' | 'unchecked';

export interface SignatureInfo {
  status: SignatureStatus;
  statusText: string;
  signer?: string | null;
  issuer?: string | null;
  timestamp?: string | null;
  revocationChecked: boolean;
  evidence: Evidence[];
}

export interface Change {
  category: ChangeCategory;
  certainty: Certainty;
  summary: string;
  target?: string | null;
  condition?: string | null;
  context?: string | null;
  evidence: Evidence[];
}

export type NoteLevel = 'warn' | 'info' | 'limit';
export interface Note {
  level: NoteLevel;
  title: string;
  detail?: string | null;
  evidence: Evidence[];
}

export type ColumnKind = 'text' | 'mono' | 'number' | 'path';
export interface Column {
  name: string;
  kind: ColumnKind;
}

export interface Table {
  id: string;
  title: string;
  columns: Column[];
  rows: string[][];
  rowOffsets?: (number | null)[] | null;
  note?: string | null;
  totalRows?: number | null;
}

export type Block =
  | ({ type: 'table' } & Table)
  | { type: 'facts'; title: string; facts: Fact[] }
  | { type: 'text'; title: string; body: string; mono: boolean };

export interface Tab {
  id: string;
  title: string;
  blocks: Block[];
  count?: number | null;
}

export interface Payload {
  id: string;
  name: string;
  kind: string;
  /** A number, or decimal text beyond 2^53 - 1. */
  size?: number | string | null;
  offset?: number | null;
  location: string;
  inspectable: boolean;
  note?: string | null;
  declaredHash?: string | null;
}

export interface Region {
  start: number;
  length: number;
  kind: string;
  category: string;
  label: string;
  value?: string | null;
  children: Region[];
}

export interface InstallCommand {
  label: string;
  command?: string | null;
  certainty: Certainty;
  basis: string;
}

export interface DeployChoice {
  value: string;
  label: string;
  certainty: Certainty;
  basis: string;
}
export interface ReturnCode {
  code: number;
  kind: string;
  meaning: string;
}
export interface ReturnCodes {
  codes: ReturnCode[];
  certainty: Certainty;
  basis: string;
}

export interface Requirement {
  label: string;
  value: string;
  certainty: Certainty;
  met?: boolean | null;
  architectures: string[];
  minWindows?: string | null;
  evidence?: Evidence[] | null;
}

export interface DetectionRule {
  kind: 'productCode' | 'registry' | 'script' | string;
  title: string;
  certainty: Certainty;
  basis: string;
  productCode?: string | null;
  productVersion?: string | null;
  keyPath?: string | null;
  valueName?: string | null;
  check32BitOn64System: boolean;
  operationType?: string | null;
  operator?: string | null;
  comparisonValue?: string | null;
  script?: string | null;
  evidence: Evidence[];
}

export type UpdaterVerdict = 'installs' | 'optional' | 'depends' | 'ships';
export interface UpdaterPart {
  kind: string;
  what: string;
  certainty: Certainty;
  onByDefault?: boolean | null;
  evidence: Evidence[];
}
export interface UpdaterSwitch {
  setting: string;
  turns: string;
  effect: string;
  certainty: Certainty;
  basis: string;
}
export interface Updater {
  verdict: UpdaterVerdict | string;
  certainty: Certainty;
  summary: string;
  parts: UpdaterPart[];
  switches?: UpdaterSwitch[] | null;
  note?: string | null;
}

export interface Deploy {
  runAs?: DeployChoice | null;
  restart?: DeployChoice | null;
  minimumWindows?: DeployChoice | null;
  returnCodes?: ReturnCodes | null;
  requirements: Requirement[];
  detection: DetectionRule[];
  detectionNote?: string | null;
  updater?: Updater | null;
}

export interface Report {
  schema?: number;
  file: FileFacts;
  kind: InstallerKind;
  transforms?: FileFacts[] | null;
  facts: Fact[];
  signature?: SignatureInfo | null;
  changes: Change[];
  notes: Note[];
  tabs: Tab[];
  payloads: Payload[];
  regions?: Region[] | null;
  commands?: InstallCommand[] | null;
  deploy?: Deploy | null;
}

export type DiffKind = 'added' | 'removed' | 'changed';
export interface ChangeDiff {
  kind: DiffKind;
  category: ChangeCategory;
  old?: Change | null;
  new?: Change | null;
}

export interface OptionEffect {
  values: string[];
  summary: string;
  certainty: Certainty;
  turnsOff: Change[];
  turnsOn: Change[];
  changes: ChangeDiff[];
  blocksInstall: boolean;
  componentsOff?: string[] | null;
  componentsOn?: string[] | null;
}
export interface PropertyOption {
  name: string;
  default?: string | null;
  secure: boolean;
  setBy?: string | null;
  usedIn: string[];
  truthOnly: boolean;
  effects: OptionEffect[];
  group?: string | null;
}
export interface UnreadProperty {
  name: string;
  default?: string | null;
  secure: boolean;
}
export interface OptionsMap {
  kind: string;
  properties: PropertyOption[];
  unread: UnreadProperty[];
  notTried: string[];
  runs: number;
  millis: number;
  note?: string | null;
}

export interface SkippedFiles {
  reason: string;
  count: number;
  examples: string[];
}
export interface Extracted {
  folder: string;
  skipped: SkippedFiles[];
  listed: number;
  written: number;
  bytes: number;
  renamed: number;
}
export interface PayloadReport {
  report: Report;
  path: string;
}

export interface NotableCount {
  category: ChangeCategory;
  count: number;
}
export interface ScanRow {
  path: string;
  name: string;
  size: number;
  kind: string;
  kindLabel: string;
  product: string | null;
  version: string | null;
  publisher: string | null;
  signature: SignatureStatus | null;
  signer: string | null;
  runAs: string | null;
  installCommand: string | null;
  vbscript: number;
  vbscriptScheduled: number;
  embeddedMsis: number;
  embeddedUnread: number;
  embeddedUnreadWhy: string | null;
  embeddedWithVbscript: number;
  embeddedVbscript: number;
  embeddedVbscriptScheduled: number;
  notable: NotableCount[];
  changes: number;
  warnings: number;
  error: string | null;
  millis: number;
}
export interface ScanSummary {
  root: string;
  files: number;
  scanned: number;
  vbscriptPackages: number;
  vbscriptActions: number;
  embeddedMsis: number;
  embeddedUnread: number;
  embeddedUnreadFiles: number;
  errors: number;
  cancelled: boolean;
  millis: number;
}

export interface ComparisonSide {
  file: FileFacts;
  kind: InstallerKind;
  version?: string | null;
  transforms?: FileFacts[] | null;
}
export type VerdictLevel = 'action' | 'review' | 'info';
export interface Verdict {
  id: string;
  level: VerdictLevel;
  title: string;
  action: string;
  certainty: Certainty;
  old?: string | null;
  new?: string | null;
  category?: ChangeCategory | null;
}
export interface FactDiff {
  label: string;
  old?: string | null;
  new?: string | null;
}
export interface PayloadDiff {
  kind: DiffKind;
  old?: Payload | null;
  new?: Payload | null;
}
export interface Comparison {
  old: ComparisonSide;
  new: ComparisonSide;
  verdicts: Verdict[];
  changes: ChangeDiff[];
  facts: FactDiff[];
  payloads: PayloadDiff[];
  unchanged: number;
}

/** A report with the path it was read from. */
export interface OpenReport {
  report: Report;
  path: string;
}

/** A list member as the page reads it: the back end leaves empty lists out. */
export function list<T>(value: readonly T[] | null | undefined): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}
