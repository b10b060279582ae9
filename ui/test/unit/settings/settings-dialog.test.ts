import { beforeEach, describe, expect, it, vi } from 'vitest';
import { integrationSupported } from '../../../src/settings/integration';
import { commitMaxRecent, openSettingsDialog } from '../../../src/settings/settings-dialog';
import {
  currentSettings,
  defaultSettings,
  resetSettingsCache,
  SETTINGS_KEY,
  updateSettings,
} from '../../../src/settings/settings';
import { applyTheme } from '../../../src/settings/theme';
import { deferred, fakeHost, flush } from '../fake-host';

const $ = <T extends HTMLElement = HTMLElement>(s: string) => document.querySelector<T>(s)!;
const button = (label: string) =>
  Array.from(document.querySelectorAll<HTMLButtonElement>('button')).find(
    (b) => b.textContent === label,
  )!;

beforeEach(() => {
  document.body.replaceChildren();
  localStorage.clear();
  resetSettingsCache();
  applyTheme();
});

describe('settings dialog', () => {
  it('previews Light and Cancel puts the old theme back without storing', () => {
    openSettingsDialog(fakeHost({ shellMenuEnabled: vi.fn(async () => false) }));
    expect($('.modal-title').textContent).toBe('Settings');
    expect(
      Array.from(document.querySelectorAll('.set-group-title')).map((t) => t.textContent),
    ).toEqual([
      'Appearance',
      'Startup & defaults',
      'Overview',
      'Hex view',
      'Files & history',
      'Integration',
    ]);
    expect(document.activeElement?.textContent).toBe('Save');
    button('Light').click();
    expect(document.documentElement.dataset['theme']).toBe('light');
    button('Cancel').click();
    expect(document.documentElement.dataset['theme']).toBe('dark');
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull();
  });

  it('marks the chosen swatch ignoring case, or the custom one', () => {
    updateSettings({ accent: '#E0556B' });
    openSettingsDialog(fakeHost({ shellMenuEnabled: vi.fn(async () => false) }));
    const active = () =>
      Array.from(document.querySelectorAll<HTMLElement>('.set-swatch.active')).map((s) => s.title);
    expect(active()).toEqual(['Rose']);
    const picker = $<HTMLInputElement>('.set-picker');
    picker.value = '#123456';
    picker.dispatchEvent(new Event('input'));
    expect(active()).toEqual(['Custom colour']);
    expect(document.documentElement.style.getPropertyValue('--accent')).toBe('#123456');
    button('Save').click();
    expect(currentSettings().accent).toBe('#123456');
  });

  it('stores the defaults at once on Restore defaults and reopens', () => {
    updateSettings({ theme: 'light', maxRecent: 9 });
    openSettingsDialog(fakeHost({ shellMenuEnabled: vi.fn(async () => false) }));
    button('Restore defaults').click();
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!)).toEqual(defaultSettings);
    expect(document.querySelectorAll('.modal').length).toBe(1);
    button('Cancel').click();
    expect(currentSettings()).toEqual(defaultSettings);
    expect(document.documentElement.dataset['theme']).toBe('dark');
  });

  it('commits the number field rounded down, clamped, or unchanged when not a number', () => {
    expect(
      [
        ['4', 25],
        ['1000', 25],
        ['abc', 30],
        ['', 30],
        ['16.7', 25],
      ].map(([t, p]) => commitMaxRecent(t as string, p as number)),
    ).toEqual([5, 200, 30, 30, 16]);
    openSettingsDialog(fakeHost({ shellMenuEnabled: vi.fn(async () => false) }));
    const field = $<HTMLInputElement>('.set-number');
    field.value = '4';
    field.dispatchEvent(new Event('change'));
    expect(field.value).toBe('5');
    button('Save').click();
    expect(currentSettings().maxRecent).toBe(5);
  });

  it('sets the right-click entry only once the host has answered or failed', async () => {
    const pending = deferred<boolean>();
    const host = fakeHost({
      shellMenuEnabled: vi.fn(() => pending.promise),
      setShellMenuEnabled: vi.fn(async () => true),
    });
    openSettingsDialog(host);
    const entryBox = () =>
      Array.from(document.querySelectorAll<HTMLInputElement>('.set-check')).at(-1)!;
    expect(entryBox().disabled).toBe(true);
    button('Save').click();
    expect(host.setShellMenuEnabled).not.toHaveBeenCalled();

    const failing = fakeHost({
      shellMenuEnabled: vi.fn(async () => Promise.reject('no')),
      setShellMenuEnabled: vi.fn(async () => Promise.reject('.exe: Permission denied')),
    });
    openSettingsDialog(failing);
    await flush();
    const entry = entryBox();
    expect(entry.disabled).toBe(false);
    expect(entry.checked).toBe(false);
    button('Save').click();
    await flush();
    expect(failing.setShellMenuEnabled).toHaveBeenCalledWith(false);
    expect($('.modal-title').textContent).toBe('Right-click menu');
    expect($('.modal-body').textContent).toBe('.exe: Permission denied');
  });

  it('shows the Integration group on Windows and Linux only', () => {
    expect(integrationSupported('Mozilla/5.0 (Windows NT 10.0; Win64; x64)', '')).toBe(true);
    expect(
      integrationSupported('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'Linux x86_64'),
    ).toBe(true);
    expect(integrationSupported('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'MacIntel')).toBe(
      false,
    );
    expect(integrationSupported('', 'linux')).toBe(true);
  });
});
