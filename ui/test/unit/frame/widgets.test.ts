import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  installContextMenuHandler,
  openContextMenu,
  textFieldItems,
} from '../../../src/widgets/context-menu';
import { createEl, escapeHtml, makeButtonLike } from '../../../src/widgets/dom';
import { trapFocus } from '../../../src/widgets/focus-trap';
import { showModal } from '../../../src/widgets/modal';

const key = (
  k: string,
  opts: KeyboardEventInit = {},
  target: EventTarget = document.activeElement ?? document,
) =>
  target.dispatchEvent(
    new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...opts }),
  );

beforeEach(() => {
  document.body.replaceChildren();
});
afterEach(() => {
  key('Escape');
  key('Escape');
  document.body.replaceChildren();
  vi.useRealTimers();
});

describe('dom helpers', () => {
  it('escapes markup but keeps the apostrophe', () => {
    expect(escapeHtml(`<a href="x">&'</a>`)).toBe("&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;");
  });

  it('createEl sets class and text only when given', () => {
    expect(createEl('div', '', '').outerHTML).toBe('<div></div>');
    expect(createEl('span', 'a b', 'x').outerHTML).toBe('<span class="a b">x</span>');
  });

  it('makes elements act as buttons', () => {
    const el = createEl('div');
    const click = vi.fn();
    el.addEventListener('click', click);
    makeButtonLike(el, 'Open');
    expect([el.tabIndex, el.getAttribute('role'), el.getAttribute('aria-label')]).toEqual([
      0,
      'button',
      'Open',
    ]);
    key('Enter', {}, el);
    key(' ', {}, el);
    key('Enter', { ctrlKey: true }, el);
    expect(click).toHaveBeenCalledTimes(2);
  });
});

describe('showModal', () => {
  it('focuses the primary button, else the last, and closes once', () => {
    const onClose = vi.fn();
    const close = showModal({
      title: 'T',
      message: 'M',
      onClose,
      buttons: [{ label: 'A' }, { label: 'B', kind: 'primary' }, { label: 'C', kind: 'danger' }],
    });
    const buttons = Array.from(document.querySelectorAll('.modal-btn'));
    expect(buttons.map((b) => b.className)).toEqual([
      'modal-btn',
      'modal-btn primary',
      'modal-btn danger',
    ]);
    expect(document.activeElement?.textContent).toBe('B');
    (buttons[0] as HTMLElement).click();
    close();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.modal-overlay')).toBeNull();

    showModal({ title: 'T', buttons: [{ label: 'A' }, { label: 'Z' }] });
    expect(document.activeElement?.textContent).toBe('Z');
  });

  it('closes by Escape and by a press on the overlay; nothing is focused without buttons', () => {
    const before = document.activeElement;
    showModal({ title: 'none', buttons: [] });
    expect(document.activeElement).toBe(before);
    key('Escape');
    expect(document.querySelector('.modal-overlay')).toBeNull();
    showModal({ title: 'again', buttons: [] });
    document
      .querySelector('.modal-overlay')!
      .dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(document.querySelector('.modal-overlay')).toBeNull();
  });

  it('runs the button action after closing', () => {
    const order: string[] = [];
    showModal({
      title: 'T',
      buttons: [
        {
          label: 'Go',
          onClick: () => order.push(document.querySelector('.modal') ? 'open' : 'closed'),
        },
      ],
    });
    (document.querySelector('.modal-btn') as HTMLElement).click();
    expect(order).toEqual(['closed']);
  });

  it('traps Tab in the top dialog and returns focus when it closes', () => {
    const opener = createEl('button', '', 'opener');
    document.body.appendChild(opener);
    opener.focus();
    showModal({ title: 'low', buttons: [{ label: 'L1' }, { label: 'L2' }] });
    const lowLast = document.activeElement;
    const closeTop = showModal({
      title: 'top',
      buttons: [{ label: 'T1' }, { label: 'T2', kind: 'primary' }],
    });
    key('Tab');
    expect(document.activeElement?.textContent).toBe('T1');
    key('Tab', { shiftKey: true });
    expect(document.activeElement?.textContent).toBe('T2');
    key('Tab');
    // Shift+Tab as WebKitGTK names it under X.
    key('Unidentified', { code: 'Tab', shiftKey: true });
    expect(document.activeElement?.textContent).toBe('T2');
    closeTop();
    expect(document.activeElement).toBe(lowLast);
  });

  it('keeps focus where it is when the trap holds nothing focusable', () => {
    const box = createEl('div');
    const outside = createEl('button', '', 'x');
    document.body.append(box, outside);
    outside.focus();
    const release = trapFocus(box);
    const notCancelled = key('Tab');
    expect(notCancelled).toBe(false);
    expect(document.activeElement).toBe(outside);
    release();
  });
});

describe('context menu', () => {
  it('numbers rows page-wide and moves with wrap-around', () => {
    const run = vi.fn();
    openContextMenu(10, 10, [
      { label: 'One' },
      { separator: true },
      { label: 'Off', disabled: true },
      { label: 'Two', action: run },
    ]);
    const rows = Array.from(document.querySelectorAll<HTMLElement>('.context-menu .menu-item'));
    const first = Number(rows[0]!.id.replace('cm-item-', ''));
    expect(rows.map((r) => r.id)).toEqual([
      `cm-item-${first}`,
      `cm-item-${first + 1}`,
      `cm-item-${first + 2}`,
    ]);
    expect(rows[1]!.getAttribute('aria-disabled')).toBe('true');
    key('ArrowUp');
    expect(rows[2]!.classList.contains('active')).toBe(true);
    key('ArrowDown');
    expect(rows[0]!.classList.contains('active')).toBe(true);
    key('End');
    key('Enter');
    expect(run).toHaveBeenCalledOnce();
    expect(document.querySelector('.context-menu')).toBeNull();
  });

  it('ignores arrows when nothing is enabled and Escape returns focus', () => {
    const opener = createEl('button', '', 'o');
    document.body.appendChild(opener);
    opener.focus();
    openContextMenu(0, 0, [{ label: 'a', disabled: true }, { separator: true }]);
    key('ArrowDown');
    key('Home');
    expect(document.querySelector('.context-menu .active')).toBeNull();
    key('Escape');
    expect(document.querySelector('.context-menu')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('opens submenus from the keyboard and by a 120 ms hover', () => {
    vi.useFakeTimers();
    const sub = vi.fn();
    openContextMenu(0, 0, [
      { label: 'More', submenu: [{ label: 'Inner', action: sub }] },
      { label: 'Plain' },
    ]);
    key('ArrowDown');
    key('ArrowRight');
    expect(document.querySelectorAll('.context-menu')).toHaveLength(2);
    expect(document.querySelector('.has-sub')!.getAttribute('aria-expanded')).toBe('true');
    key('ArrowLeft');
    expect(document.querySelectorAll('.context-menu')).toHaveLength(1);
    const more = document.querySelector<HTMLElement>('.has-sub')!;
    // The pointer moves onto it after the keys.
    more.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, screenX: 1 }));
    more.dispatchEvent(new MouseEvent('mouseenter', { screenX: 2 }));
    more.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, screenX: 2 }));
    vi.advanceTimersByTime(119);
    expect(document.querySelectorAll('.context-menu')).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(document.querySelectorAll('.context-menu')).toHaveLength(2);
    key('Enter');
    expect(sub).toHaveBeenCalledOnce();
  });

  it('closes on an outside press only from the next task on', () => {
    vi.useFakeTimers();
    openContextMenu(0, 0, [{ label: 'a' }]);
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(document.querySelector('.context-menu')).not.toBeNull();
    vi.advanceTimersByTime(1);
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(document.querySelector('.context-menu')).toBeNull();
  });

  it('scrolls itself and closes only on a scroll outside it', () => {
    const page = createEl('div');
    document.body.appendChild(page);
    openContextMenu(0, 0, [{ label: 'a' }, { label: 'b' }]);
    const menu = document.querySelector<HTMLElement>('.context-menu')!;
    menu.dispatchEvent(new Event('scroll'));
    expect(document.querySelector('.context-menu')).not.toBeNull();
    page.dispatchEvent(new Event('scroll'));
    expect(document.querySelector('.context-menu')).toBeNull();
  });

  it('keeps the row the keys chose while the pointer rests, and follows the pointer once it moves', () => {
    openContextMenu(0, 0, [{ label: 'a' }, { label: 'b' }, { label: 'c' }]);
    const rows = Array.from(document.querySelectorAll<HTMLElement>('.context-menu .menu-item'));
    const active = () => rows.findIndex((r) => r.classList.contains('active'));
    const pointerAt = (row: HTMLElement, screenX: number) => {
      row.dispatchEvent(new MouseEvent('mouseenter', { screenX, screenY: 5 }));
      row.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, screenX, screenY: 5 }));
    };
    pointerAt(rows[0]!, 5);
    expect(active()).toBe(0);
    key('End');
    // The menu scrolled under the still pointer: the page says it is over b.
    pointerAt(rows[1]!, 5);
    expect(active()).toBe(2);
    pointerAt(rows[1]!, 6);
    expect(active()).toBe(1);
  });

  it('offers text-field entries by field state', () => {
    const labels = (el: HTMLInputElement | HTMLTextAreaElement) =>
      textFieldItems(el).map((i) => i.label ?? '—');
    const field = createEl('input');
    document.body.appendChild(field);
    expect(labels(field)).toEqual(['Paste']);
    field.value = 'hello';
    field.setSelectionRange(0, 2);
    expect(labels(field)).toEqual(['Cut', 'Copy', 'Paste', '—', 'Select All']);
    field.readOnly = true;
    field.setSelectionRange(0, 2);
    expect(labels(field)).toEqual(['Copy', '—', 'Select All']);
    const secret = createEl('input');
    secret.type = 'password';
    secret.value = 'pw';
    document.body.appendChild(secret);
    secret.setSelectionRange(0, 2);
    expect(labels(secret)).toEqual(['Paste', '—', 'Select All']);
  });

  it('shows no menu for page text without a real selection', () => {
    installContextMenuHandler();
    const p = createEl('p', '', '   ');
    document.body.appendChild(p);
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    p.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(document.querySelector('.context-menu')).toBeNull();
  });
});
