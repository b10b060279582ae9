// The Recent list: newest first, one entry per path ignoring letter case.

import { currentSettings, storage } from './settings';

export interface RecentEntry {
  name: string;
  path: string;
  size?: number;
  kind?: string;
  label?: string;
  at: number;
}

export const RECENTS_KEY = 'tarnsight.recents';

export function loadRecents(): RecentEntry[] {
  try {
    const text = storage()?.getItem(RECENTS_KEY);
    if (!text) return [];
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    return value.filter(
      (e): e is RecentEntry =>
        e !== null && typeof e === 'object' && typeof (e as { path?: unknown }).path === 'string',
    );
  } catch {
    return [];
  }
}

function store(list: RecentEntry[]): void {
  try {
    storage()?.setItem(RECENTS_KEY, JSON.stringify(list));
  } catch {
    // A failing write is ignored.
  }
}

const samePath = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export function addRecent(entry: RecentEntry): void {
  const list = loadRecents().filter((e) => !samePath(e.path, entry.path));
  list.unshift(entry);
  store(list.slice(0, currentSettings().maxRecent));
}

export function removeRecent(entry: { path: string }): void {
  store(loadRecents().filter((e) => !samePath(e.path, entry.path)));
}

export function clearRecents(): void {
  try {
    storage()?.removeItem(RECENTS_KEY);
  } catch {
    // ignored
  }
}
