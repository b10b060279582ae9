// Context menus with submenus and keyboard handling, and the page-wide
// right-click handler.

import { copyText, readClipboardText } from './clipboard';
import { createEl } from './dom';
import { keyName } from './keys';

export interface MenuItem {
  label?: string;
  icon?: string;
  action?: () => void;
  disabled?: boolean;
  submenu?: MenuItem[];
  separator?: boolean;
}

interface Level {
  el: HTMLElement;
  items: MenuItem[];
  rows: (HTMLElement | null)[];
  enabled: number[];
  active: number;
  anchorRow: HTMLElement | null;
}

const EDGE = 4;
const HOVER_DELAY_MS = 120;
let rowCounter = 0;
let openMenu: ContextMenu | null = null;

export class ContextMenu {
  levels: Level[] = [];
  prevFocus: HTMLElement | null = null;
  hoverTimer: ReturnType<typeof setTimeout> | null = null;
  private downTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly onKeyBound = (e: KeyboardEvent) => this.onKey(e);
  private readonly onDownBound = (e: MouseEvent) => this.onDown(e);
  private readonly onMoveBound = (e: MouseEvent) => this.onMove(e);
  // Set by the arrow keys, cleared once the pointer really moves: the rows a
  // key scrolls under a resting pointer do not take the highlight from the
  // row the key chose (the page reports them as if the pointer had moved).
  private keyed = false;
  private pointer: { x: number; y: number } | null = null;
  // A menu taller than the window scrolls itself; only a scroll elsewhere closes it.
  private readonly onScrollBound = (event: Event) => {
    const target = event.target;
    if (target instanceof Node && this.levels.some((l) => l.el.contains(target))) return;
    this.destroyAndDrop(false);
  };
  private readonly onBlurBound = () => this.destroyAndDrop(false);
  private readonly onResizeBound = () => this.destroyAndDrop(false);

  constructor(
    private readonly x: number,
    private readonly y: number,
    private readonly items: MenuItem[],
  ) {}

  openRoot(): void {
    this.prevFocus = document.activeElement as HTMLElement | null;
    const level = this.buildLevel(this.items, null);
    this.levels.push(level);
    document.body.appendChild(level.el);
    this.positionRoot(level.el);
    this.attachGlobals();
    level.el.focus();
  }

  buildLevel(items: MenuItem[], anchorRow: HTMLElement | null): Level {
    const el = createEl('div', 'context-menu');
    el.setAttribute('role', 'menu');
    el.tabIndex = -1;
    const level: Level = { el, items, rows: [], enabled: [], active: -1, anchorRow };
    items.forEach((item, index) => {
      if (item.separator) {
        const sep = createEl('div', 'menu-sep');
        sep.setAttribute('role', 'separator');
        el.appendChild(sep);
        level.rows.push(null);
        return;
      }
      const classes = ['menu-item'];
      if (item.disabled) classes.push('disabled');
      if (item.submenu) classes.push('has-sub');
      const row = createEl('div', classes.join(' '));
      row.setAttribute('role', 'menuitem');
      rowCounter += 1;
      row.id = `cm-item-${rowCounter}`;
      if (item.disabled) row.setAttribute('aria-disabled', 'true');
      if (item.submenu) row.setAttribute('aria-haspopup', 'menu');
      if (item.icon) {
        const icon = createEl('span', 'menu-item-icon');
        icon.innerHTML = item.icon;
        row.appendChild(icon);
      }
      row.appendChild(createEl('span', 'menu-item-label', item.label ?? ''));
      if (item.submenu) row.appendChild(createEl('span', 'menu-item-caret', '▸'));
      if (!item.disabled) {
        level.enabled.push(index);
        row.addEventListener('mouseenter', () => {
          if (!this.keyed) this.onHover(level, index);
        });
        row.addEventListener('click', (event) => {
          event.stopPropagation();
          this.activate(level, index);
        });
      }
      el.appendChild(row);
      level.rows.push(row);
    });
    return level;
  }

  setActive(level: Level, index: number): void {
    if (level.active >= 0) level.rows[level.active]?.classList.remove('active');
    level.active = index;
    const row = level.rows[index];
    if (!row) return;
    row.classList.add('active');
    level.el.setAttribute('aria-activedescendant', row.id);
    row.scrollIntoView?.({ block: 'nearest' });
  }

  private deepest(): Level | undefined {
    return this.levels[this.levels.length - 1];
  }

  move(level: Level, step: 1 | -1): void {
    if (level.enabled.length === 0) return;
    const at = level.enabled.indexOf(level.active);
    let next: number;
    if (at < 0) next = step === 1 ? 0 : level.enabled.length - 1;
    else next = (at + step + level.enabled.length) % level.enabled.length;
    this.setActive(level, level.enabled[next]!);
  }

  onKey(event: KeyboardEvent): void {
    const level = this.deepest();
    if (!level) return;
    const handled = [
      'ArrowDown',
      'ArrowUp',
      'Home',
      'End',
      'ArrowRight',
      'ArrowLeft',
      'Enter',
      ' ',
      'Escape',
      'Tab',
    ];
    const key = keyName(event);
    if (!handled.includes(key)) return;
    event.preventDefault();
    event.stopPropagation();
    if (['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(key)) this.keyed = true;
    switch (key) {
      case 'ArrowDown':
        this.move(level, 1);
        break;
      case 'ArrowUp':
        this.move(level, -1);
        break;
      case 'Home':
        if (level.enabled.length > 0) this.setActive(level, level.enabled[0]!);
        break;
      case 'End':
        if (level.enabled.length > 0)
          this.setActive(level, level.enabled[level.enabled.length - 1]!);
        break;
      case 'ArrowRight':
        if (level.active >= 0 && level.items[level.active]?.submenu)
          this.openSubmenu(level, level.active);
        break;
      case 'ArrowLeft':
        this.closeDeepest();
        break;
      case 'Enter':
      case ' ':
        if (level.active >= 0) this.activate(level, level.active);
        break;
      case 'Escape':
        if (this.levels.length > 1) this.closeDeepest();
        else this.destroyAndDrop(true);
        break;
      case 'Tab':
        this.destroyAndDrop(false);
        break;
    }
  }

  closeDeepest(): void {
    if (this.levels.length <= 1) return;
    const parent = this.levels[this.levels.length - 2]!;
    this.closeBelow(parent);
    parent.el.focus();
  }

  onHover(level: Level, index: number): void {
    const depth = this.levels.indexOf(level);
    const next = this.levels[depth + 1];
    if (next && next.anchorRow === level.rows[index]) {
      this.setActive(level, index);
      return;
    }
    this.closeBelow(level);
    this.setActive(level, index);
    this.cancelHoverTimer();
    if (level.items[index]?.submenu) {
      this.hoverTimer = setTimeout(() => {
        this.hoverTimer = null;
        this.openSubmenu(level, index);
      }, HOVER_DELAY_MS);
    }
  }

  activate(level: Level, index: number): void {
    const item = level.items[index];
    if (!item || item.disabled) return;
    if (item.submenu) {
      this.openSubmenu(level, index);
      return;
    }
    this.destroyAndDrop(false);
    item.action?.();
  }

  openSubmenu(level: Level, index: number): void {
    this.cancelHoverTimer();
    const row = level.rows[index];
    const item = level.items[index];
    if (!row || !item?.submenu) return;
    const depth = this.levels.indexOf(level);
    const existing = this.levels[depth + 1];
    if (existing && existing.anchorRow === row) {
      existing.el.focus();
      return;
    }
    this.closeBelow(level);
    const sub = this.buildLevel(item.submenu, row);
    this.levels.push(sub);
    document.body.appendChild(sub.el);
    this.positionSubmenu(sub.el, row);
    row.setAttribute('aria-expanded', 'true');
    sub.el.focus();
    if (sub.enabled.length > 0) this.setActive(sub, sub.enabled[0]!);
  }

  closeBelow(level: Level): void {
    const depth = this.levels.indexOf(level);
    while (this.levels.length > depth + 1) {
      const gone = this.levels.pop()!;
      gone.el.remove();
      gone.anchorRow?.removeAttribute('aria-expanded');
    }
  }

  positionRoot(el: HTMLElement): void {
    el.style.left = `${this.x}px`;
    el.style.top = `${this.y}px`;
    const rect = el.getBoundingClientRect();
    if (this.x + rect.width > window.innerWidth) {
      el.style.left = `${Math.max(EDGE, window.innerWidth - rect.width - EDGE)}px`;
    }
    if (this.y + rect.height > window.innerHeight) {
      el.style.top = `${Math.max(EDGE, window.innerHeight - rect.height - EDGE)}px`;
    }
  }

  positionSubmenu(el: HTMLElement, row: HTMLElement): void {
    const anchor = row.getBoundingClientRect();
    let left = anchor.right - 3;
    let top = anchor.top - 5;
    el.style.left = `${left}px`;
    el.style.top = `${top}px`;
    const rect = el.getBoundingClientRect();
    if (left + rect.width > window.innerWidth) left = Math.max(EDGE, anchor.left - rect.width + 3);
    if (top + rect.height > window.innerHeight)
      top = Math.max(EDGE, window.innerHeight - rect.height - EDGE);
    el.style.left = `${left}px`;
    el.style.top = `${top}px`;
  }

  /** A pointer that moved after the keys gives the highlight to the row under it again. */
  onMove(event: MouseEvent): void {
    const before = this.pointer;
    this.pointer = { x: event.screenX, y: event.screenY };
    if (!this.keyed || !before || (before.x === event.screenX && before.y === event.screenY))
      return;
    this.keyed = false;
    const target = event.target;
    for (const level of this.levels) {
      const index = level.rows.findIndex(
        (row) => row !== null && target instanceof Node && row.contains(target),
      );
      if (index >= 0 && level.enabled.includes(index)) this.onHover(level, index);
    }
  }

  onDown(event: MouseEvent): void {
    const target = event.target;
    if (target instanceof Node && this.levels.some((l) => l.el.contains(target))) return;
    this.destroyAndDrop(false);
  }

  attachGlobals(): void {
    document.addEventListener('keydown', this.onKeyBound, true);
    // The press that opened the menu must not close it again.
    this.downTimer = setTimeout(() => {
      this.downTimer = null;
      document.addEventListener('mousedown', this.onDownBound, true);
    }, 0);
    document.addEventListener('scroll', this.onScrollBound, true);
    document.addEventListener('mousemove', this.onMoveBound, true);
    window.addEventListener('blur', this.onBlurBound);
    window.addEventListener('resize', this.onResizeBound);
  }

  detachGlobals(): void {
    document.removeEventListener('keydown', this.onKeyBound, true);
    if (this.downTimer !== null) clearTimeout(this.downTimer);
    this.downTimer = null;
    document.removeEventListener('mousedown', this.onDownBound, true);
    document.removeEventListener('scroll', this.onScrollBound, true);
    document.removeEventListener('mousemove', this.onMoveBound, true);
    window.removeEventListener('blur', this.onBlurBound);
    window.removeEventListener('resize', this.onResizeBound);
  }

  private cancelHoverTimer(): void {
    if (this.hoverTimer !== null) clearTimeout(this.hoverTimer);
    this.hoverTimer = null;
  }

  destroy(returnFocus: boolean): void {
    this.detachGlobals();
    this.cancelHoverTimer();
    for (const level of this.levels) level.el.remove();
    this.levels = [];
    if (returnFocus && this.prevFocus?.isConnected) {
      try {
        this.prevFocus.focus();
      } catch {
        // ignored
      }
    }
  }

  destroyAndDrop(returnFocus: boolean): void {
    this.destroy(returnFocus);
    if (openMenu === this) openMenu = null;
  }
}

/** Closes any open context menu and opens a new one at window point (x, y). */
export function openContextMenu(x: number, y: number, items: MenuItem[]): ContextMenu {
  openMenu?.destroyAndDrop(false);
  document.querySelectorAll('.context-menu').forEach((el) => el.remove());
  const menu = new ContextMenu(x, y, items);
  openMenu = menu;
  menu.openRoot();
  return menu;
}

const textInputTypes = new Set(['text', 'search', 'url', 'email', 'tel', 'password', 'number', '']);

function editableField(target: EventTarget | null): HTMLInputElement | HTMLTextAreaElement | null {
  if (target instanceof HTMLTextAreaElement) return target;
  if (target instanceof HTMLInputElement) {
    const type = (target.getAttribute('type') ?? '').toLowerCase();
    return textInputTypes.has(type) ? target : null;
  }
  return null;
}

function replaceSelection(field: HTMLInputElement | HTMLTextAreaElement, text: string): void {
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  field.value = field.value.slice(0, start) + text + field.value.slice(end);
  const caret = start + text.length;
  field.focus();
  try {
    field.setSelectionRange(caret, caret);
  } catch {
    // Number fields keep no selection.
  }
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

function selectionOf(field: HTMLInputElement | HTMLTextAreaElement): string {
  try {
    const start = field.selectionStart;
    const end = field.selectionEnd;
    if (start === null || end === null) return '';
    return field.value.slice(start, end);
  } catch {
    return '';
  }
}

/** The entries a text field offers. */
export function textFieldItems(field: HTMLInputElement | HTMLTextAreaElement): MenuItem[] {
  field.focus();
  const editable = !field.disabled && !field.readOnly;
  const secret = field instanceof HTMLInputElement && field.type === 'password';
  const selected = selectionOf(field);
  const items: MenuItem[] = [];
  if (!secret && editable && selected !== '') {
    items.push({
      label: 'Cut',
      action: () => void copyText(selected).then((ok) => ok && replaceSelection(field, '')),
    });
  }
  if (!secret && selected !== '')
    items.push({ label: 'Copy', action: () => void copyText(selected) });
  if (editable) {
    items.push({
      label: 'Paste',
      action: () =>
        void readClipboardText().then((text) => {
          if (text !== null) replaceSelection(field, text);
        }),
    });
  }
  if (field.value !== '') {
    if (items.length > 0) items.push({ separator: true });
    items.push({
      label: 'Select All',
      action: () => {
        field.focus();
        field.select();
      },
    });
  }
  return items;
}

let handlerInstalled = false;

/** The document-wide right-click handler; the web view's own menu never shows. */
export function installContextMenuHandler(): void {
  if (handlerInstalled) return;
  handlerInstalled = true;
  document.addEventListener('contextmenu', (event) => {
    if (event.defaultPrevented) return;
    const target = event.target;
    if (target instanceof Element && target.closest('.context-menu')) {
      event.preventDefault();
      return;
    }
    const field = editableField(target);
    if (field) {
      event.preventDefault();
      const items = textFieldItems(field);
      if (items.length > 0) openContextMenu(event.clientX, event.clientY, items);
      return;
    }
    const selection = window.getSelection()?.toString() ?? '';
    event.preventDefault();
    if (selection.trim() !== '') {
      openContextMenu(event.clientX, event.clientY, [
        { label: 'Copy', action: () => void copyText(selection) },
      ]);
    }
  });
}
