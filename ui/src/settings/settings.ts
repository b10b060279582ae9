// The user-interface settings: one record in local storage, always complete
// and validated.

export type Theme = 'dark' | 'light' | 'system';
export type Density = 'compact' | 'default' | 'comfortable';
export type SizeFormat = 'auto' | 'bytes';
export type HexColumns = 'auto' | 8 | 16 | 24 | 32 | 48 | 64;
export type HexEncoding = 'ascii' | 'latin1' | 'win1252' | 'ebcdic' | 'utf16le' | 'utf16be';

export interface UiSettings {
  theme: Theme;
  accent: string;
  density: Density;
  startupView: 'home' | 'recent';
  defaultTab: string;
  showRoutine: boolean;
  expandEvidence: boolean;
  sizeFormat: SizeFormat;
  hexColumns: HexColumns;
  hexEncoding: HexEncoding;
  maxRecent: number;
  confirmCloseTabs: boolean;
}

export const SETTINGS_KEY = 'tarnsight.settings';

export const defaultSettings: Readonly<UiSettings> = Object.freeze({
  theme: 'dark',
  accent: '#2b7fd4',
  density: 'default',
  startupView: 'home',
  defaultTab: 'overview',
  showRoutine: true,
  expandEvidence: false,
  sizeFormat: 'auto',
  hexColumns: 'auto',
  hexEncoding: 'ascii',
  maxRecent: 25,
  confirmCloseTabs: true,
});

export const accentPresets: readonly { name: string; colour: string }[] = [
  { name: 'Azure', colour: '#2b7fd4' },
  { name: 'Teal', colour: '#16a394' },
  { name: 'Violet', colour: '#8b5cf6' },
  { name: 'Emerald', colour: '#3fa34d' },
  { name: 'Amber', colour: '#d98c1f' },
  { name: 'Rose', colour: '#e0556b' },
];

export const inspectorTabChoices: readonly { id: string; label: string }[] = [
  { id: 'overview', label: 'Overview' },
  { id: 'files', label: 'Files' },
  { id: 'registry', label: 'Registry' },
  { id: 'payloads', label: 'Embedded' },
  { id: 'pe', label: 'PE' },
];

export const hexColumnChoices: readonly HexColumns[] = ['auto', 8, 16, 24, 32, 48, 64];
export const hexEncodingIds: readonly HexEncoding[] = [
  'ascii',
  'latin1',
  'win1252',
  'ebcdic',
  'utf16le',
  'utf16be',
];
export const hexEncodingLabels: Readonly<Record<HexEncoding, string>> = {
  ascii: 'ASCII',
  latin1: 'Latin-1',
  win1252: 'Windows-1252',
  ebcdic: 'EBCDIC',
  utf16le: 'UTF-16 LE',
  utf16be: 'UTF-16 BE',
};

export const densityScale: Readonly<Record<Density, [number, number, number, number]>> = {
  compact: [12, 10.5, 14, 20],
  default: [13, 11, 16, 22],
  comfortable: [14, 12, 18, 24],
};

function oneOf<T>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

function wholeNumber(value: unknown): number {
  return Math.floor(Number(value));
}

/** Any stored value made into a complete, valid settings record. */
export function normalizeSettings(raw: unknown): UiSettings {
  const r = (raw !== null && typeof raw === 'object' && !Array.isArray(raw) ? raw : {}) as Record<
    string,
    unknown
  >;
  const d = defaultSettings;
  let hexColumns: HexColumns = d.hexColumns;
  if (r['hexColumns'] === 'auto') hexColumns = 'auto';
  else if (r['hexColumns'] !== undefined) {
    const n = wholeNumber(r['hexColumns']);
    if ((hexColumnChoices as readonly unknown[]).includes(n)) hexColumns = n as HexColumns;
  }
  let maxRecent = d.maxRecent;
  if (r['maxRecent'] !== undefined) {
    const n = wholeNumber(r['maxRecent']);
    if (Number.isFinite(n)) maxRecent = Math.min(200, Math.max(5, n));
  }
  const accent = r['accent'];
  return {
    theme: oneOf(r['theme'], ['dark', 'light', 'system'] as const, d.theme),
    accent: typeof accent === 'string' && /^#[0-9a-fA-F]{6}$/.test(accent) ? accent : d.accent,
    density: oneOf(r['density'], ['compact', 'default', 'comfortable'] as const, d.density),
    startupView: oneOf(r['startupView'], ['home', 'recent'] as const, d.startupView),
    defaultTab: typeof r['defaultTab'] === 'string' ? r['defaultTab'] : d.defaultTab,
    showRoutine: typeof r['showRoutine'] === 'boolean' ? r['showRoutine'] : d.showRoutine,
    expandEvidence:
      typeof r['expandEvidence'] === 'boolean' ? r['expandEvidence'] : d.expandEvidence,
    sizeFormat: oneOf(r['sizeFormat'], ['auto', 'bytes'] as const, d.sizeFormat),
    hexColumns,
    hexEncoding: oneOf(r['hexEncoding'], hexEncodingIds, d.hexEncoding),
    maxRecent,
    confirmCloseTabs:
      typeof r['confirmCloseTabs'] === 'boolean' ? r['confirmCloseTabs'] : d.confirmCloseTabs,
  };
}

/** Local storage, or null where the page has none or may not use it. */
export function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function readStored(): unknown {
  try {
    const text = storage()?.getItem(SETTINGS_KEY);
    return text ? JSON.parse(text) : {};
  } catch {
    return {};
  }
}

let cached: UiSettings | null = null;

export function currentSettings(): UiSettings {
  if (cached === null) cached = normalizeSettings(readStored());
  return cached;
}

export function updateSettings(partial: Partial<UiSettings>): UiSettings {
  cached = normalizeSettings({ ...currentSettings(), ...partial });
  try {
    storage()?.setItem(SETTINGS_KEY, JSON.stringify(cached));
  } catch {
    // The cached record still holds the change for this page.
  }
  return cached;
}

/** Forgets the cached record (tests; a fresh page reads storage again). */
export function resetSettingsCache(): void {
  cached = null;
}

export function hexStartSettings(): { columns: HexColumns; encoding: HexEncoding } {
  const s = currentSettings();
  return { columns: s.hexColumns, encoding: s.hexEncoding };
}

export function formatSizeWith(bytes: number, sizeFormat: SizeFormat, locale?: string): string {
  if (sizeFormat === 'bytes') return `${bytes.toLocaleString(locale)} B`;
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1073741824) return `${(bytes / 1048576).toFixed(1)} MB`;
  return `${(bytes / 1073741824).toFixed(2)} GB`;
}

export function formatSize(bytes: number): string {
  return formatSizeWith(bytes, currentSettings().sizeFormat);
}
