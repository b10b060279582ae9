import { beforeEach, describe, expect, it } from 'vitest';
import {
  addRecent,
  clearRecents,
  loadRecents,
  RECENTS_KEY,
  removeRecent,
} from '../../../src/settings/recents';
import {
  currentSettings,
  defaultSettings,
  formatSizeWith,
  normalizeSettings,
  resetSettingsCache,
  SETTINGS_KEY,
  updateSettings,
} from '../../../src/settings/settings';
import { applyTheme, lightenAccent } from '../../../src/settings/theme';

beforeEach(() => {
  localStorage.clear();
  resetSettingsCache();
});

describe('normalizeSettings', () => {
  it('keeps the twelve members in order and drops the rest', () => {
    const s = normalizeSettings({ theme: 'purple', maxRecent: '300', hexColumns: '16', extra: 1 });
    expect(Object.keys(s)).toEqual(Object.keys(defaultSettings));
    expect(s).toEqual({ ...defaultSettings, maxRecent: 200, hexColumns: 16 });
  });

  it.each([
    [{ maxRecent: null }, 'maxRecent', 5],
    [{}, 'maxRecent', 25],
    [{ maxRecent: '16.7' }, 'maxRecent', 16],
    [{ maxRecent: 4 }, 'maxRecent', 5],
    [{ maxRecent: 'many' }, 'maxRecent', 25],
    [{ hexColumns: '16.7' }, 'hexColumns', 16],
    [{ hexColumns: 12 }, 'hexColumns', 'auto'],
    [{ hexColumns: 'auto' }, 'hexColumns', 'auto'],
    [{ accent: '#ABCDEF' }, 'accent', '#ABCDEF'],
    [{ accent: '#abc' }, 'accent', '#2b7fd4'],
    [{ accent: 'abcdef' }, 'accent', '#2b7fd4'],
    [{ defaultTab: 'registry' }, 'defaultTab', 'registry'],
    [{ showRoutine: 'false' }, 'showRoutine', true],
    [{ hexEncoding: 'utf16be' }, 'hexEncoding', 'utf16be'],
  ] as const)('%j gives %s = %j', (raw, key, value) => {
    expect(normalizeSettings(raw)[key]).toBe(value);
  });

  it('treats an array or a non-object as empty', () => {
    expect(normalizeSettings([1, 2])).toEqual(defaultSettings);
    expect(normalizeSettings('dark')).toEqual(defaultSettings);
  });
});

describe('stored settings', () => {
  it('reads once, caches, and stores updates as JSON', () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ theme: 'light' }));
    expect(currentSettings().theme).toBe('light');
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ theme: 'system' }));
    expect(currentSettings().theme).toBe('light');
    updateSettings({ density: 'compact' });
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!)).toEqual({
      ...defaultSettings,
      theme: 'light',
      density: 'compact',
    });
  });

  it('falls back to the defaults on text that does not parse', () => {
    localStorage.setItem(SETTINGS_KEY, '{not json');
    expect(currentSettings()).toEqual(defaultSettings);
  });
});

describe('formatSize', () => {
  it.each([
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [3221225472, '3.00 GB'],
  ])('auto: %d is %s', (bytes, text) => {
    expect(formatSizeWith(bytes, 'auto')).toBe(text);
  });

  it('bytes: locale grouping', () => {
    expect(formatSizeWith(1234567, 'bytes', 'en-US')).toBe('1,234,567 B');
  });
});

describe('theme', () => {
  it.each([
    ['#2b7fd4', '#4d93db'],
    ['2B7FD4', '#4d93db'],
    ['#000000', '#292929'],
    ['#ffffff', '#ffffff'],
    ['#abc', '#abc'],
  ])('lightens %s to %s', (input, output) => {
    expect(lightenAccent(input)).toBe(output);
  });

  it('applies theme, accent and density to the root', () => {
    applyTheme({ ...defaultSettings, theme: 'light', accent: '#16a394', density: 'comfortable' });
    const root = document.documentElement;
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(root.style.getPropertyValue('--accent')).toBe('#16a394');
    expect(root.style.getPropertyValue('--accent-bright')).toBe(lightenAccent('#16a394'));
    expect(root.style.getPropertyValue('--font-size-xl')).toBe('24px');
  });
});

describe('recents', () => {
  const entry = (path: string, at = 1) => ({
    name: path.split('\\').pop()!,
    path,
    size: 1,
    kind: 'msi',
    label: 'MSI',
    at,
  });

  it('keeps one entry per path ignoring case, newest first', () => {
    addRecent(entry('C:\\a.msi'));
    addRecent(entry('C:\\b.msi'));
    addRecent(entry('c:\\A.MSI', 2));
    expect(loadRecents().map((e) => e.path)).toEqual(['c:\\A.MSI', 'C:\\b.msi']);
    removeRecent({ path: 'C:\\B.msi' });
    expect(loadRecents()).toHaveLength(1);
    clearRecents();
    expect(localStorage.getItem(RECENTS_KEY)).toBeNull();
  });

  it('cuts to maxRecent only on the next addition', () => {
    for (let i = 0; i < 20; i += 1) addRecent(entry(`C:\\f${i}.msi`));
    updateSettings({ maxRecent: 5 });
    expect(loadRecents()).toHaveLength(20);
    addRecent(entry('C:\\new.msi'));
    expect(loadRecents().map((e) => e.path)).toEqual([
      'C:\\new.msi',
      'C:\\f19.msi',
      'C:\\f18.msi',
      'C:\\f17.msi',
      'C:\\f16.msi',
    ]);
  });

  it('loads an object, bad JSON or entries without a path as nothing', () => {
    localStorage.setItem(RECENTS_KEY, '{"path":"x"}');
    expect(loadRecents()).toEqual([]);
    localStorage.setItem(RECENTS_KEY, '[{"path":"x"},{"name":"y"},3,null]');
    expect(loadRecents()).toEqual([{ path: 'x' }]);
    localStorage.setItem(RECENTS_KEY, '[');
    expect(loadRecents()).toEqual([]);
  });
});
