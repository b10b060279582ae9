// The hex grid's pointer and keys: selecting by click, drag and arrow keys,
// the wheel over the rows, the context menu and copying the selection.

import { copyText } from '../widgets/clipboard';
import { openContextMenu } from '../widgets/context-menu';
import { copyForms, formatCopy, type CopyForm } from './copy-formats';
import { findNext, showMessage } from './hex-find';
import type { HexView } from './hex-view';
import { ensureVisible, firstRowFor, ROW_HEIGHT, updateRows, visibleRows } from './row-window';

const MAX_COPY = 16_777_216;
const EDGE_BAND = 14;

/** A drag past the grid's top or bottom edge scrolls it a row at a time. */
export function dragTo(view: HexView, event: MouseEvent): void {
  if (!view.dragging || !view.attached) return;
  const scroller = view.scroller;
  const rect = scroller.getBoundingClientRect();
  if (event.clientY < rect.top + EDGE_BAND) scroller.scrollTop -= ROW_HEIGHT;
  else if (event.clientY > rect.bottom - EDGE_BAND) scroller.scrollTop += ROW_HEIGHT;
  updateRows(view);
  const offset = offsetFromPointer(view, event);
  if (offset !== view.cursor || view.selStart !== Math.min(view.selAnchor, offset))
    view.setSelection(view.selAnchor, offset);
}

function moveTo(view: HexView, offset: number, extend: boolean): void {
  const target = Math.max(0, Math.min(Math.max(0, view.size - 1), offset));
  if (!extend) view.selAnchor = target;
  view.setSelection(view.selAnchor, target);
  ensureVisible(view, target, false);
}

function offsetFromPointer(view: HexView, event: MouseEvent): number {
  const cell = (event.target as HTMLElement | null)?.closest?.('[data-off]') as HTMLElement | null;
  if (cell && view.rowsEl.contains(cell)) return Number(cell.dataset['off']);
  const rect = view.scroller.getBoundingClientRect();
  const y = Math.min(Math.max(event.clientY - rect.top, 0), Math.max(0, rect.height - 1));
  const first = firstRowFor(view, view.scroller.scrollTop);
  const row = Math.min(view.totalRows - 1, first + Math.floor(y / ROW_HEIGHT));
  const lastByte = Math.max(0, view.size - 1);
  if (event.clientY < rect.top) return Math.min(lastByte, row * view.bytesPerRow);
  return Math.min(lastByte, row * view.bytesPerRow + view.bytesPerRow - 1);
}

export function wireGrid(view: HexView): void {
  const scroller = view.scroller;
  scroller.addEventListener('scroll', () => {
    view.lastScrollTop = scroller.scrollTop;
    if (view.scrollFrame !== 0) return;
    view.scrollFrame = requestAnimationFrame(() => {
      view.scrollFrame = 0;
      updateRows(view);
    });
  });
  // The rows' layer lies over the scroller: its wheel turns scroll the grid.
  view.rowsEl.addEventListener(
    'wheel',
    (event) => {
      if (event.ctrlKey) return;
      const unit =
        event.deltaMode === 1 ? ROW_HEIGHT : event.deltaMode === 2 ? scroller.clientHeight : 1;
      let dx = event.deltaX * unit;
      let dy = event.deltaY * unit;
      if (event.shiftKey && dx === 0) [dx, dy] = [dy, 0];
      scroller.scrollLeft += dx;
      scroller.scrollTop += dy;
      event.preventDefault();
    },
    { passive: false },
  );
  view.rowsEl.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const cell = (event.target as HTMLElement).closest<HTMLElement>('[data-off]');
    if (!cell) return;
    event.preventDefault();
    scroller.focus();
    const offset = Number(cell.dataset['off']);
    if (!event.shiftKey) view.selAnchor = offset;
    view.setSelection(view.selAnchor, offset);
    view.dragging = true;
  });
  window.addEventListener('mousemove', view.onDragMove);
  view.grid.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    event.stopPropagation();
    openContextMenu(
      event.clientX,
      event.clientY,
      copyForms.map(({ form, label }) => ({ label, action: () => void copySelection(view, form) })),
    );
  });
  scroller.addEventListener('keydown', (event) => onKey(view, event));
}

function onKey(view: HexView, event: KeyboardEvent): void {
  const ctrl = event.ctrlKey || event.metaKey;
  const key = event.key;
  if (ctrl && !event.altKey && (key === 'c' || key === 'C')) {
    event.preventDefault();
    void copySelection(view, 'hex');
    return;
  }
  if (ctrl && !event.altKey && (key === 'g' || key === 'G')) {
    event.preventDefault();
    view.gotoInput.focus();
    view.gotoInput.select();
    return;
  }
  if (ctrl && !event.altKey && (key === 'f' || key === 'F')) {
    event.preventDefault();
    view.findInput.focus();
    view.findInput.select();
    return;
  }
  if (key === 'F3') {
    event.preventDefault();
    if (view.lastFind) void findNext(view);
    return;
  }
  const rowStart = view.cursor - (view.cursor % view.bytesPerRow);
  let target: number;
  switch (key) {
    case 'ArrowLeft':
      target = view.cursor - 1;
      break;
    case 'ArrowRight':
      target = view.cursor + 1;
      break;
    case 'ArrowUp':
      target = view.cursor - view.bytesPerRow;
      break;
    case 'ArrowDown':
      target = view.cursor + view.bytesPerRow;
      break;
    case 'PageUp':
      target = view.cursor - view.bytesPerRow * visibleRows(view);
      break;
    case 'PageDown':
      target = view.cursor + view.bytesPerRow * visibleRows(view);
      break;
    case 'Home':
      target = rowStart;
      break;
    case 'End':
      target = rowStart + view.bytesPerRow - 1;
      break;
    default:
      return;
  }
  event.preventDefault();
  moveTo(view, target, event.shiftKey);
}

async function copySelection(view: HexView, form: CopyForm): Promise<void> {
  const count = view.selEnd - view.selStart + 1;
  let bytes: Uint8Array;
  try {
    bytes = await view.source.read(view.selStart, Math.min(MAX_COPY, count));
  } catch (failure) {
    showMessage(
      view,
      `Nothing was copied: ${failure instanceof Error ? failure.message : String(failure)}`,
    );
    return;
  }
  await copyText(formatCopy(bytes, form));
  if (count > MAX_COPY) {
    showMessage(
      view,
      `Clipboard incomplete: only the first ${MAX_COPY.toLocaleString()} of ${count.toLocaleString()} selected bytes were copied.`,
    );
  }
}
