// The standard dialog and the mount for dialogs with their own layout.

import { createEl } from './dom';
import { trapFocus } from './focus-trap';

export type ButtonKind = 'primary' | 'danger' | 'default';
export interface ModalButton {
  label: string;
  kind?: ButtonKind;
  onClick?: () => void;
}
export interface ModalOptions {
  title: string;
  message?: string | HTMLElement;
  buttons: ModalButton[];
  onClose?: () => void;
}

export function createOverlay(): HTMLElement {
  return createEl('div', 'modal-overlay');
}

// Only the topmost dialog answers Escape: a stacked dialog below stays open.
const openDialogs: HTMLElement[] = [];

function mount(overlay: HTMLElement, box: HTMLElement, onClose?: () => void): () => void {
  let closed = false;
  document.body.appendChild(overlay);
  openDialogs.push(overlay);
  const release = trapFocus(box);
  const close = () => {
    if (closed) return;
    closed = true;
    onClose?.();
    document.removeEventListener('keydown', onKey, true);
    const at = openDialogs.lastIndexOf(overlay);
    if (at >= 0) openDialogs.splice(at, 1);
    overlay.remove();
    release();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || openDialogs[openDialogs.length - 1] !== overlay) return;
    event.preventDefault();
    close();
  };
  document.addEventListener('keydown', onKey, true);
  overlay.addEventListener('mousedown', (event) => {
    if (event.target === overlay) close();
  });
  return close;
}

/** Shows the standard dialog; answers its (idempotent) close operation. */
export function showModal(options: ModalOptions): () => void {
  const overlay = createOverlay();
  const box = createEl('div', 'modal');
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');
  box.appendChild(createEl('div', 'modal-title', options.title));
  if (options.message !== undefined) {
    const body = createEl('div', 'modal-body');
    if (typeof options.message === 'string') body.textContent = options.message;
    else body.appendChild(options.message);
    box.appendChild(body);
  }
  const actions = createEl('div', 'modal-actions');
  box.appendChild(actions);
  overlay.appendChild(box);
  let close: () => void = () => undefined;
  const buttons = options.buttons.map((spec) => {
    const kind = spec.kind ?? 'default';
    const button = createEl(
      'button',
      kind === 'default' ? 'modal-btn' : `modal-btn ${kind}`,
      spec.label,
    );
    button.type = 'button';
    button.addEventListener('click', () => {
      close();
      spec.onClick?.();
    });
    actions.appendChild(button);
    return { kind, button };
  });
  close = mount(overlay, box, options.onClose);
  const focus = buttons.find((b) => b.kind === 'primary') ?? buttons[buttons.length - 1];
  focus?.button.focus();
  return close;
}

/** Mounts a caller-built dialog box in an overlay; answers its close operation. */
export function mountDialog(overlay: HTMLElement, box: HTMLElement): () => void {
  overlay.appendChild(box);
  return mount(overlay, box);
}
