// Going to an offset and finding bytes, from the toolbar's two fields: the
// view moves to the place and selects it; the status line says what a search
// found or why it failed.

import { parseFindPattern, parseGotoOffset } from './hex-input';
import type { HexView } from './hex-view';
import { ensureVisible } from './row-window';

export function goTo(view: HexView): void {
  const offset = parseGotoOffset(view.gotoInput.value, view.size);
  if (offset === null) return;
  jumpTo(view, offset, offset);
}

/**
 * Selects first…last and centres first: the view moves there before the
 * selection is drawn, so that the rows left behind are not redrawn, and the
 * data inspector waits for the bytes the new rows bring.
 */
export function jumpTo(view: HexView, first: number, last: number): void {
  view.jumping = true;
  ensureVisible(view, first, true);
  view.jumping = false;
  view.selAnchor = first;
  view.setSelection(first, last);
}

export function showMessage(view: HexView, text: string): void {
  view.statusEl.textContent = text;
}

export async function findNext(view: HexView): Promise<void> {
  const text = view.findInput.value.trim();
  const pattern = parseFindPattern(text);
  if (!pattern) return;
  view.lastFind = pattern;
  showMessage(view, `Searching for ${text}…`);
  let found: number | null | undefined;
  try {
    found = await view.findBytes(pattern, view.selStart + 1);
    if (found === null || found === undefined) found = await view.findBytes(pattern, 0);
  } catch (failure) {
    showMessage(
      view,
      `Search failed: ${failure instanceof Error ? failure.message : String(failure)}`,
    );
    return;
  }
  if (found === null || found === undefined) {
    showMessage(view, `Not found: ${text}`);
    return;
  }
  view.selAnchor = found;
  view.setSelection(found, Math.min(view.size - 1, found + pattern.length - 1));
  ensureVisible(view, found, false);
}
