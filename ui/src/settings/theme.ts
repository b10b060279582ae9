// Theme, accent and density on the document root.

import { currentSettings, densityScale, type UiSettings } from './settings';

/** Each channel c becomes c + (255 - c) * 0.16, rounded; other texts stay as they are. */
export function lightenAccent(colour: string): string {
  const match = /^#?([0-9a-fA-F]{6})$/.exec(colour);
  if (!match) return colour;
  const hex = match[1]!;
  let out = '#';
  for (let i = 0; i < 6; i += 2) {
    const c = parseInt(hex.slice(i, i + 2), 16);
    out += Math.round(c + (255 - c) * 0.16)
      .toString(16)
      .padStart(2, '0');
  }
  return out;
}

function prefersLight(): boolean {
  try {
    return window.matchMedia('(prefers-color-scheme: light)').matches;
  } catch {
    return false;
  }
}

export function resolveTheme(theme: UiSettings['theme']): 'dark' | 'light' {
  if (theme === 'system') return prefersLight() ? 'light' : 'dark';
  return theme;
}

export function applyTheme(settings: UiSettings = currentSettings()): void {
  const root = document.documentElement;
  root.setAttribute('data-theme', resolveTheme(settings.theme));
  root.style.setProperty('--accent', settings.accent);
  root.style.setProperty('--accent-bright', lightenAccent(settings.accent));
  const [base, small, large, extra] = densityScale[settings.density];
  root.style.setProperty('--font-size', `${base}px`);
  root.style.setProperty('--font-size-sm', `${small}px`);
  root.style.setProperty('--font-size-lg', `${large}px`);
  root.style.setProperty('--font-size-xl', `${extra}px`);
}

let watching = false;

export function watchSystemTheme(): void {
  if (watching) return;
  watching = true;
  let query: MediaQueryList;
  try {
    query = window.matchMedia('(prefers-color-scheme: dark)');
  } catch {
    return;
  }
  const onChange = () => {
    const settings = currentSettings();
    if (settings.theme === 'system') applyTheme(settings);
  };
  if (typeof query.addEventListener === 'function') query.addEventListener('change', onChange);
  else query.addListener?.(onChange);
}
