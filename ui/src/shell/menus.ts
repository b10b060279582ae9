// The menu bar: the menu table, its mouse and keyboard handling, and the
// window-wide shortcuts.

import { openHelp } from '../help/help-window';
import { showSupportDialog } from '../help/support-dialog';
import { openWebLink, webLinks } from '../help/web-links';
import { openSettingsDialog } from '../settings/settings-dialog';
import { openReviewSheetDialog } from '../tools/review-dialog';
import { openHashesDialog } from '../tools/tool-dialogs';
import { createEl, iconEl } from '../widgets/dom';
import { icons } from '../widgets/icons';
import { keyName } from '../widgets/keys';
import type { AppShell } from './app-shell';

export interface MenuEntry {
  label?: string;
  action?: () => void;
  separator?: boolean;
  submenu?: MenuEntry[];
  shortcut?: string;
}
export interface Menu {
  label: string;
  items: MenuEntry[];
}

const sep: MenuEntry = { separator: true };

export function menuTable(shell: AppShell): Menu[] {
  const host = shell.host;
  const activePane = () => shell.tabs[shell.active];
  return [
    {
      label: 'File',
      items: [
        { label: 'New Tab', shortcut: 'Ctrl+T', action: () => shell.newTab() },
        { label: 'New Window', shortcut: 'Ctrl+N', action: () => host.createWindow() },
        sep,
        {
          label: 'Open Installer…',
          shortcut: 'Ctrl+O',
          action: () => void activePane()?.openViaDialog(),
        },
        { label: 'Compare Two Installers…', action: () => void shell.compareViaDialogs() },
        sep,
        { label: 'Close Tab', shortcut: 'Ctrl+W', action: () => shell.closeTab(shell.active) },
        { label: 'Close All Tabs', action: () => shell.closeAllToOne() },
        sep,
        { label: 'Settings…', shortcut: 'Ctrl+,', action: () => openSettingsDialog(host) },
        sep,
        { label: 'Exit', action: () => shell.exit() },
      ],
    },
    {
      label: 'View',
      items: [
        { label: 'Home', action: () => activePane()?.showHome('home') },
        sep,
        { label: 'Next Tab', shortcut: 'Ctrl+Tab', action: () => shell.cycleTab(1) },
        { label: 'Previous Tab', shortcut: 'Ctrl+Shift+Tab', action: () => shell.cycleTab(-1) },
      ],
    },
    {
      label: 'Tools',
      items: [
        {
          label: 'File Hashes…',
          action: () => shell.withActiveInstaller((open) => openHashesDialog(open, host)),
        },
        {
          label: 'Review Sheet…',
          action: () => shell.withActiveInstaller((open) => openReviewSheetDialog(host, open)),
        },
        { label: 'Apply Transform…', action: () => void shell.applyTransformDialog() },
        { label: 'Export Report…', action: () => shell.exportReport() },
        { label: 'Scan a Folder…', action: () => void shell.scanViaDialog() },
        sep,
        { label: 'Recent Installers', action: () => activePane()?.showHome('recent') },
      ],
    },
    {
      label: 'Help',
      items: [
        { label: 'Contents', shortcut: 'F1', action: () => openHelp() },
        sep,
        { label: 'Check for Updates', action: () => shell.showUpdateCheck() },
        sep,
        {
          label: 'Tarnsight on the Web',
          submenu: webLinks.map((link) => ({
            label: link.label,
            action: () => void openWebLink(host, link.url),
          })),
        },
        { label: 'Support', action: () => showSupportDialog(host) },
        { label: 'Copy Diagnostics', action: () => void shell.copyDiagnostics() },
        sep,
        { label: 'About Tarnsight', action: () => shell.showAbout() },
      ],
    },
  ];
}

const itemActions = new WeakMap<HTMLElement, () => void>();

export function buildMenuItem(shell: AppShell, entry: MenuEntry): HTMLElement {
  if (entry.separator) {
    const el = createEl('div', 'menu-sep');
    el.setAttribute('role', 'separator');
    return el;
  }
  const el = createEl('div', entry.submenu ? 'menu-item has-submenu' : 'menu-item');
  el.setAttribute('role', 'menuitem');
  el.tabIndex = -1;
  el.appendChild(createEl('span', 'menu-item-text', entry.label ?? ''));
  if (entry.submenu) {
    el.setAttribute('aria-haspopup', 'menu');
    el.appendChild(iconEl(icons.chevron, 'menu-caret'));
    const sub = createEl('div', 'menu-submenu');
    sub.setAttribute('role', 'menu');
    for (const child of entry.submenu) sub.appendChild(buildMenuItem(shell, child));
    el.appendChild(sub);
  } else if (entry.shortcut) {
    el.appendChild(createEl('span', 'key', entry.shortcut));
  }
  const action = entry.action;
  if (action && !entry.submenu) itemActions.set(el, action);
  el.addEventListener('click', (event) => {
    event.stopPropagation();
    if (entry.submenu) return;
    shell.closeMenus();
    action?.();
  });
  return el;
}

export function buildMenubar(shell: AppShell): HTMLElement {
  const bar = createEl('div', 'menubar');
  bar.setAttribute('role', 'menubar');
  shell.menus().forEach((menu, index) => {
    const el = createEl('div', 'menu');
    el.dataset['label'] = menu.label;
    const label = createEl('div', 'menu-label', menu.label);
    label.setAttribute('role', 'menuitem');
    label.setAttribute('aria-haspopup', 'menu');
    label.setAttribute('aria-expanded', 'false');
    label.tabIndex = index === 0 ? 0 : -1;
    const dropdown = createEl('div', 'menu-dropdown');
    dropdown.setAttribute('role', 'menu');
    dropdown.setAttribute('aria-label', menu.label);
    for (const item of menu.items) dropdown.appendChild(buildMenuItem(shell, item));
    label.addEventListener('click', () => {
      if (shell.openMenu === menu.label) shell.closeMenus();
      else shell.openMenuByLabel(menu.label);
    });
    label.addEventListener('mouseenter', () => {
      if (shell.openMenu !== null && shell.openMenu !== menu.label)
        shell.openMenuByLabel(menu.label);
    });
    el.append(label, dropdown);
    bar.appendChild(el);
  });
  bar.addEventListener('keydown', (event) => shell.onMenuKey(event));
  return bar;
}

export function openMenuByLabel(shell: AppShell, label: string): void {
  shell.openMenu = label;
  for (const menu of shell.menubarEl.querySelectorAll<HTMLElement>('.menu')) {
    const open = menu.dataset['label'] === label;
    menu.classList.toggle('open', open);
    menu.querySelector('.menu-label')?.setAttribute('aria-expanded', String(open));
  }
}

export function closeMenus(shell: AppShell): void {
  shell.openMenu = null;
  shell.menubarEl
    .querySelectorAll('.open, .sub-open')
    .forEach((el) => el.classList.remove('open', 'sub-open'));
  shell.menubarEl
    .querySelectorAll('.menu-label')
    .forEach((el) => el.setAttribute('aria-expanded', 'false'));
}

export function menuLabels(shell: AppShell): HTMLElement[] {
  return Array.from(shell.menubarEl.querySelectorAll<HTMLElement>('.menu-label'));
}

export function itemsIn(list: Element): HTMLElement[] {
  return Array.from(list.children).filter(
    (el): el is HTMLElement => el instanceof HTMLElement && el.classList.contains('menu-item'),
  );
}

export function focusLabel(shell: AppShell, index: number, open: boolean): void {
  const labels = menuLabels(shell);
  if (labels.length === 0) return;
  const at = ((index % labels.length) + labels.length) % labels.length;
  labels.forEach((l, i) => (l.tabIndex = i === at ? 0 : -1));
  const label = labels[at]!;
  const menu = label.parentElement!;
  if (open) {
    shell.openMenuByLabel(menu.dataset['label'] ?? '');
    itemsIn(menu.querySelector('.menu-dropdown')!)[0]?.focus();
  } else {
    shell.closeMenus();
    label.focus();
  }
}

export function focusMenubar(shell: AppShell): void {
  const labels = menuLabels(shell);
  const stop = labels.find((l) => l.tabIndex === 0) ?? labels[0];
  stop?.focus();
}

function runItem(shell: AppShell, item: HTMLElement): void {
  const action = itemActions.get(item);
  shell.closeMenus();
  action?.();
}

export function onMenuKey(shell: AppShell, event: KeyboardEvent): void {
  const target = event.target as HTMLElement;
  const labels = menuLabels(shell);
  const consume = () => {
    event.preventDefault();
    event.stopPropagation();
  };
  if (target.classList.contains('menu-label')) {
    const index = labels.indexOf(target);
    switch (event.key) {
      case 'ArrowRight':
        focusLabel(shell, index + 1, false);
        break;
      case 'ArrowLeft':
        focusLabel(shell, index - 1, false);
        break;
      case 'Home':
        focusLabel(shell, 0, false);
        break;
      case 'End':
        focusLabel(shell, labels.length - 1, false);
        break;
      case 'ArrowDown':
      case 'Enter':
      case ' ':
        focusLabel(shell, index, true);
        break;
      case 'Escape':
        shell.closeMenus();
        target.blur();
        break;
      default:
        return;
    }
    consume();
    return;
  }
  if (!target.classList.contains('menu-item')) return;
  const list = target.parentElement!;
  const items = itemsIn(list);
  const at = items.indexOf(target);
  const inSubmenu = list.classList.contains('menu-submenu');
  const menu = target.closest<HTMLElement>('.menu')!;
  const menuIndex = labels.indexOf(menu.querySelector<HTMLElement>('.menu-label')!);
  const sub = target.querySelector<HTMLElement>(':scope > .menu-submenu');
  const openSub = () => {
    target.classList.add('sub-open');
    itemsIn(sub!)[0]?.focus();
  };
  const closeSub = () => {
    const parent = list.parentElement as HTMLElement;
    parent.classList.remove('sub-open');
    parent.focus();
  };
  switch (keyName(event)) {
    case 'ArrowDown':
      items[(at + 1) % items.length]?.focus();
      break;
    case 'ArrowUp':
      items[(at - 1 + items.length) % items.length]?.focus();
      break;
    case 'Home':
      items[0]?.focus();
      break;
    case 'End':
      items[items.length - 1]?.focus();
      break;
    case 'Enter':
    case ' ':
      if (sub) openSub();
      else runItem(shell, target);
      break;
    case 'ArrowRight':
      if (sub) openSub();
      else focusLabel(shell, menuIndex + 1, true);
      break;
    case 'ArrowLeft':
      if (inSubmenu) closeSub();
      else focusLabel(shell, menuIndex - 1, true);
      break;
    case 'Escape':
      if (inSubmenu) closeSub();
      else {
        shell.closeMenus();
        menu.querySelector<HTMLElement>('.menu-label')?.focus();
      }
      break;
    case 'Tab':
      shell.closeMenus();
      return; // the focus moves on
    default:
      return;
  }
  consume();
}

/** The window-wide shortcuts. */
export function onKeyDown(shell: AppShell, event: KeyboardEvent): void {
  const pane = shell.tabs[shell.active];
  const handled = () => event.preventDefault();
  if (event.key === 'F10' && !event.shiftKey && !event.ctrlKey && !event.altKey) {
    handled();
    shell.focusMenubar();
    return;
  }
  if (event.key === 'F1') {
    handled();
    openHelp();
    return;
  }
  if (event.ctrlKey && keyName(event) === 'Tab') {
    handled();
    shell.cycleTab(event.shiftKey ? -1 : 1);
    return;
  }
  if (!event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
  switch (event.key.toLowerCase()) {
    case 't':
      handled();
      shell.newTab();
      break;
    case 'n':
      handled();
      shell.host.createWindow();
      break;
    case 'w':
      handled();
      shell.closeTab(shell.active);
      break;
    case 'o':
      handled();
      void pane?.openViaDialog();
      break;
    case ',':
      handled();
      if (!document.querySelector('.modal-overlay')) openSettingsDialog(shell.host);
      break;
  }
}
