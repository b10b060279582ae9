// The hex view's toolbar: go to and find, the bytes-per-row control and its
// grip, the character encoding and the two colouring switches.

import { createEl } from '../widgets/dom';
import { hexEncodings } from './encodings';
import { findNext, goTo } from './hex-find';
import { updateInspector } from './hex-panes';
import type { HexView } from './hex-view';
import { BYTE_WIDTH, rebuildRows, topByte } from './row-window';

const FIXED_COUNTS = [8, 16, 24, 32, 48, 64];
const GRIP_MAX = 128;

export function buildToolbar(view: HexView): HTMLElement {
  const bar = createEl('div', 'hex-toolbar');
  const field = (className: string, placeholder: string) => {
    const input = createEl('input', className);
    input.type = 'text';
    input.placeholder = placeholder;
    input.spellcheck = false;
    return input;
  };
  const button = (label: string, action: () => void) => {
    const b = createEl('button', 'hex-btn', label);
    b.type = 'button';
    b.addEventListener('click', action);
    return b;
  };
  view.gotoInput = field('hex-goto', 'Goto offset (0x… or dec)');
  view.gotoInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') goTo(view);
  });
  view.findInput = field('hex-goto hex-find', 'Find: hex 4D5A or /text');
  view.findInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') void findNext(view);
  });
  view.colsSel = createEl('select', 'hex-cols-sel');
  view.colsSel.title = 'Bytes per row (Auto fits the pane width)';
  view.colsSel.addEventListener('change', () => {
    const value = view.colsSel.value;
    if (value === 'auto') {
      view.autoFit = true;
      view.applyAutoFit();
    } else {
      view.autoFit = false;
      view.setBytesPerRow(Number(value));
    }
    syncColsControl(view);
  });
  syncColsControl(view);
  const grip = createEl('span', 'hex-cols-grip', '⇔');
  grip.title = 'Drag to set bytes per row';
  grip.addEventListener('mousedown', (event) => startGrip(view, event));
  const enc = createEl('select', 'hex-enc-sel');
  enc.title = 'Character-column encoding';
  for (const e of hexEncodings) {
    const option = createEl('option', '', e.label);
    option.value = e.id;
    enc.appendChild(option);
  }
  enc.value = view.encoding;
  enc.addEventListener('change', () => {
    view.encoding = enc.value;
    rebuildRows(view);
    updateInspector(view);
  });
  const toggle = (label: string, on: boolean, set: (on: boolean) => void) => {
    const wrap = createEl('label', 'hex-toggle');
    const box = createEl('input');
    box.type = 'checkbox';
    box.checked = on;
    box.addEventListener('change', () => {
      set(box.checked);
      rebuildRows(view);
    });
    wrap.append(box, ` ${label}`);
    return wrap;
  };
  bar.append(
    view.gotoInput,
    button('Go', () => goTo(view)),
    view.findInput,
    button('Find next', () => void findNext(view)),
    createEl('div', 'hex-toolbar-spacer'),
    view.colsSel,
    grip,
    enc,
    toggle('Value colors', true, (on) => (view.valueColoring = on)),
    toggle('Structure colors', true, (on) => (view.regionColoring = on)),
  );
  return bar;
}

export function syncColsControl(view: HexView): void {
  const sel = view.colsSel;
  sel.replaceChildren();
  const add = (value: string, label: string) => {
    const option = createEl('option', '', label);
    option.value = value;
    sel.appendChild(option);
  };
  add('auto', 'Auto');
  for (const n of FIXED_COUNTS) add(String(n), `${n}/row`);
  if (!view.autoFit && !FIXED_COUNTS.includes(view.bytesPerRow))
    add(String(view.bytesPerRow), `${view.bytesPerRow}/row`);
  sel.value = view.autoFit ? 'auto' : String(view.bytesPerRow);
}

function startGrip(view: HexView, event: MouseEvent): void {
  if (event.button !== 0) return;
  event.preventDefault();
  view.autoFit = false;
  syncColsControl(view);
  const x0 = event.clientX;
  const count0 = view.bytesPerRow;
  const top = topByte(view);
  const move = (e: MouseEvent) => {
    const count = Math.min(
      GRIP_MAX,
      Math.max(1, count0 + Math.round((e.clientX - x0) / BYTE_WIDTH)),
    );
    view.setBytesPerRow(count, top);
    syncColsControl(view);
  };
  const up = () => {
    window.removeEventListener('mousemove', move);
    window.removeEventListener('mouseup', up);
  };
  window.addEventListener('mousemove', move);
  window.addEventListener('mouseup', up);
}
