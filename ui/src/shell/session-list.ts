// The files this window's tabs show, kept in local storage so that a page
// loaded again after its web process ended can open them again. The desktop
// process loads each window's page with "?window=LABEL", and a reloaded page
// with "&restarted=reopen" (open the files again) or "&restarted=notice" (its
// process ended twice within a minute: only say so).

import type { Payload } from '../model/report';
import { storage } from '../settings/settings';

/** What a tab opens again: a file by its path, or a payload of an outer file. */
export type SessionEntry =
  | { kind: 'file'; path: string; name: string; size: number }
  | { kind: 'payload'; outerPath: string; outerName: string; payload: Payload };

export type Restart = 'reopen' | 'notice' | null;

export const SESSION_KEY_PREFIX = 'tarnsight.session.';
const MAX_ENTRIES = 500;

export interface PageStart {
  /** The window's label, "main" when the address names none. */
  window: string;
  restarted: Restart;
}

export function pageStart(search: string): PageStart {
  const query = new URLSearchParams(search);
  const window = query.get('window') ?? 'main';
  const restarted = query.get('restarted');
  return {
    window: /^(main|win-\d+)$/.test(window) ? window : 'main',
    restarted: restarted === 'reopen' || restarted === 'notice' ? restarted : null,
  };
}

function isEntry(value: unknown): value is SessionEntry {
  if (value === null || typeof value !== 'object') return false;
  const e = value as Record<string, unknown>;
  if (e['kind'] === 'file') return typeof e['path'] === 'string' && typeof e['name'] === 'string';
  if (e['kind'] !== 'payload') return false;
  const payload = e['payload'] as Record<string, unknown> | null;
  return (
    typeof e['outerPath'] === 'string' &&
    typeof e['outerName'] === 'string' &&
    payload !== null &&
    typeof payload === 'object' &&
    typeof payload['id'] === 'string' &&
    typeof payload['name'] === 'string'
  );
}

/** The window's stored entries; nothing stored, or anything unreadable, gives none. */
export function loadSession(window: string): SessionEntry[] {
  try {
    const text = storage()?.getItem(SESSION_KEY_PREFIX + window);
    const value: unknown = text ? JSON.parse(text) : [];
    return Array.isArray(value) ? value.filter(isEntry).slice(0, MAX_ENTRIES) : [];
  } catch {
    return [];
  }
}

export function saveSession(window: string, entries: SessionEntry[]): void {
  try {
    storage()?.setItem(SESSION_KEY_PREFIX + window, JSON.stringify(entries.slice(0, MAX_ENTRIES)));
  } catch {
    // A failing write only loses what a restart would reopen.
  }
}

/** Drops the lists of the other windows of earlier runs (the main window's fresh start). */
export function forgetOtherSessions(window: string): void {
  const store = storage();
  if (!store) return;
  try {
    const gone: string[] = [];
    for (let i = 0; i < store.length; i += 1) {
      const key = store.key(i);
      if (key?.startsWith(SESSION_KEY_PREFIX) && key !== SESSION_KEY_PREFIX + window)
        gone.push(key);
    }
    for (const key of gone) store.removeItem(key);
  } catch {
    // ignored
  }
}

export const RESTART_NOTICE = 'The view stopped and was restarted; your files were opened again.';
export const RESTART_AGAIN_NOTICE =
  'The view stopped again within a minute and was restarted; your files were not opened again, so that it does not stop in a loop. Open them from Recent Installers.';
