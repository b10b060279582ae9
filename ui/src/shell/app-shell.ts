// The root of the page: menu bar, document tabs and the area below them.

import { extensionOf, type FileRef } from '../host/file-ref';
import type { HostApi } from '../host/host-api';
import type { UpdateCheck } from '../host/update-check';
import { openWebLink } from '../help/web-links';
import type { OpenReport, Payload, Report } from '../model/report';
import { currentSettings } from '../settings/settings';
import { applyTheme, watchSystemTheme } from '../settings/theme';
import { openExportReportDialog, openExportTextDialog } from '../tools/tool-dialogs';
import { copyText } from '../widgets/clipboard';
import { installContextMenuHandler, openContextMenu, type MenuItem } from '../widgets/context-menu';
import { createEl, iconEl } from '../widgets/dom';
import { appLogo, icons } from '../widgets/icons';
import { setSafeText, visibleText } from '../widgets/safe-text';
import { showModal } from '../widgets/modal';
import type { HomePage } from '../views/home/home-view';
import * as menuBar from './menus';
import { scanCsvFileName } from '../views/scan/scan-logic';
import {
  RESTART_AGAIN_NOTICE,
  RESTART_NOTICE,
  forgetOtherSessions,
  loadSession,
  pageStart,
  saveSession,
  type SessionEntry,
} from './session-list';
import { SessionPane, type CompareSide, type PaneCallbacks } from './session-pane';

export { scanCsvFileName } from '../views/scan/scan-logic';

const CHAIN = ' → ';

/** A title split at its last " → " unless that stands at the very start. */
export function splitChain(title: string): { prefix: string; leaf: string } | null {
  const at = title.lastIndexOf(CHAIN);
  if (at <= 0) return null;
  return { prefix: title.slice(0, at + CHAIN.length), leaf: title.slice(at + CHAIN.length) };
}

export class AppShell {
  tabs: SessionPane[] = [];
  active = 0;
  menubarEl: HTMLElement = createEl('div', 'menubar');
  tabStrip: HTMLElement = createEl('div', 'session-tabs');
  sessionHost: HTMLElement = createEl('div', 'session-host');
  openMenu: string | null = null;
  /** The window's label, which keys its session list. */
  windowLabel = 'main';
  private sessionReady = false;

  constructor(
    readonly host: HostApi,
    readonly root: HTMLElement,
  ) {}

  private callbacks(): PaneCallbacks {
    return {
      changed: () => {
        this.renderTabs();
        this.updateWindowTitle();
      },
      openInNewTab: (file) => this.openInNewTab(file),
      stepIn: (pane, payload) => this.stepIn(pane, payload),
      compareWith: (pane, button) => void this.compareWith(pane, button),
      compareViaDialogs: (pane) => void this.compareViaDialogs(pane),
      openReportInNewTab: (report, path) => this.openReportInNewTab(report, path),
      scanViaDialog: (pane) => void this.scanViaDialog(pane),
    };
  }

  start(search = typeof location === 'undefined' ? '' : location.search): void {
    applyTheme();
    watchSystemTheme();
    const page = pageStart(search);
    this.windowLabel = page.window;
    const reopen = page.restarted === 'reopen' ? loadSession(page.window) : [];
    if (page.restarted === null && page.window === 'main') forgetOtherSessions(page.window);
    this.root.replaceChildren();
    this.root.classList.add('app-shell');
    this.menubarEl = this.buildMenubar();
    this.tabStrip = createEl('div', 'session-tabs');
    this.tabStrip.setAttribute('role', 'tablist');
    this.tabStrip.setAttribute('aria-label', 'Open files');
    this.sessionHost = createEl('div', 'session-host');
    this.root.append(this.menubarEl, this.tabStrip, this.sessionHost);
    this.sessionReady = true;
    this.newTab();
    // The files come back before anything handed over meanwhile, which the
    // subscription below brings, each in a tab of its own.
    this.reopenSession(reopen);
    if (page.restarted !== null) {
      showModal({
        title: 'View restarted',
        message: page.restarted === 'reopen' ? RESTART_NOTICE : RESTART_AGAIN_NOTICE,
        buttons: [{ label: 'OK', kind: 'primary' }],
      });
    }
    this.host.onFileDropped((files, folders) => this.onDrop(files, folders));
    this.host.onDragHover((hovering) => this.root.classList.toggle('drag-over', hovering));
    this.host.onOpenProblem((message) => this.showOpenProblem(message));
    this.host.onOpenFile((file) => this.openInNewTab(file));
    void this.openLaunchFile();
    this.host.onWindowCloseRequested(() => this.handleWindowClose());
    installContextMenuHandler();
    window.addEventListener('keydown', (event) => this.onKeyDown(event));
    document.addEventListener('mousedown', (event) => {
      if (
        this.openMenu !== null &&
        !(event.target instanceof Node && this.menubarEl.contains(event.target))
      ) {
        this.closeMenus();
      }
    });
  }

  // The session list

  /** Opens the stored entries again, by path, as new reports: the first in the home tab. */
  private reopenSession(entries: SessionEntry[]): void {
    entries.forEach((entry, i) => {
      const pane = i === 0 ? this.tabs[this.active] : this.shownNewTab();
      if (!pane) return;
      if (entry.kind === 'file')
        void pane.open({ name: entry.name, path: entry.path, size: entry.size });
      else void pane.openPayload(entry.outerPath, entry.outerName, entry.payload);
    });
  }

  private saveSession(): void {
    if (!this.sessionReady) return;
    const entries = this.tabs.map((tab) => tab.reopen).filter((e): e is SessionEntry => e !== null);
    saveSession(this.windowLabel, entries);
  }

  showOpenProblem(message: string): void {
    showModal({ title: "Couldn't open the file", message, buttons: [{ label: 'OK' }] });
  }

  // Tabs

  createTab(): SessionPane {
    const pane = new SessionPane(this.host, this.callbacks());
    this.tabs.push(pane);
    this.active = this.tabs.length - 1;
    return pane;
  }

  newTab(page?: HomePage): SessionPane {
    const pane = this.createTab();
    pane.showHome(page ?? currentSettings().startupView);
    this.renderTabs();
    this.showActive();
    return pane;
  }

  private shownNewTab(): SessionPane {
    const pane = this.createTab();
    this.renderTabs();
    this.showActive();
    return pane;
  }

  openInNewTab(file: FileRef): void {
    void this.shownNewTab().open(file);
  }

  resultTab(): SessionPane {
    const current = this.tabs[this.active];
    if (current && current.isHome) return current;
    return this.shownNewTab();
  }

  openReportInNewTab(report: Report, path: string): void {
    this.shownNewTab().showExisting(report, path);
  }

  compareInTab(a: CompareSide, b: CompareSide, tab?: SessionPane): void {
    void (tab ?? this.resultTab()).compare(a, b);
  }

  private targetFor(tab?: SessionPane): SessionPane {
    return tab && tab.isHome && this.tabs.includes(tab) ? tab : this.resultTab();
  }

  async compareViaDialogs(tab?: SessionPane): Promise<void> {
    const first = await this.host.pickFile({ title: 'Compare: choose one version' });
    if (!first) return;
    const second = await this.host.pickFile({ title: `Compare ${first.name} with…` });
    if (!second) return;
    void this.targetFor(tab).compare({ file: first }, { file: second });
  }

  async scanViaDialog(tab?: SessionPane): Promise<void> {
    const folder = await this.host.pickFolder({
      title: 'Scan a folder of installers (subfolders included)',
    });
    if (!folder) return;
    void this.targetFor(tab).scan(folder, true);
  }

  async applyTransformDialog(): Promise<void> {
    const open = this.tabs[this.active]?.active ?? null;
    const kind = open?.report.kind.id;
    if (!open || (kind !== 'msi' && kind !== 'mst')) {
      showModal({
        title: 'Apply Transform',
        message:
          'Open an MSI first (then choose its .mst), or open a transform (then choose its MSI).',
        buttons: [{ label: 'OK' }],
      });
      return;
    }
    const name = open.report.file.name;
    if (kind === 'msi') {
      const mst = await this.host.pickFileOf(['mst'], `Apply a transform to ${name}`);
      if (mst) void this.resultTab().applyTransform({ report: open.report, path: open.path }, mst);
    } else {
      const msi = await this.host.pickFileOf(['msi'], `Choose the MSI that ${name} applies to`);
      if (msi) {
        const transform: FileRef = { name, path: open.path, size: open.report.file.size };
        void this.resultTab().applyTransform({ file: msi }, transform);
      }
    }
  }

  async compareWith(pane: SessionPane, button: HTMLElement): Promise<void> {
    const own = pane.active;
    if (!own) return;
    const others: OpenReport[] = [];
    for (const tab of this.tabs) {
      const open = tab.active;
      if (tab !== pane && open && open.path !== own.path) others.push(open);
    }
    const chooseFile = async () => {
      const file = await this.host.pickFile({ title: `Compare ${own.report.file.name} with…` });
      if (file) this.compareInTab({ report: own.report, path: own.path }, { file });
    };
    if (others.length === 0) {
      await chooseFile();
      return;
    }
    const rect = button.getBoundingClientRect();
    const items: MenuItem[] = others.map((other) => ({
      label: other.report.file.name,
      action: () =>
        this.compareInTab(
          { report: own.report, path: own.path },
          { report: other.report, path: other.path },
        ),
    }));
    items.push({ separator: true }, { label: 'Choose a file…', action: () => void chooseFile() });
    openContextMenu(rect.left, rect.bottom + 4, items);
  }

  stepIn(pane: SessionPane, payload: Payload): void {
    const own = pane.active;
    if (!own) return;
    const key = `${own.path}|${payload.id}`;
    const existing = this.tabs.findIndex((t) => t.payloadKey === key);
    if (existing >= 0) {
      this.selectTab(existing);
      return;
    }
    void this.shownNewTab().openPayload(own.path, own.report.file.name, payload, own.report);
  }

  async openLaunchFile(): Promise<void> {
    const file = await this.host.takeLaunchFile();
    if (file) void this.tabs[this.active]?.open(file);
  }

  onDrop(files: FileRef[], folders: string[] = []): void {
    // A dropped folder is scanned, as Scan a Folder does.
    for (const folder of folders) void this.resultTab().scan(folder, true);
    if (files.length === 2) {
      const [a, b] = files as [FileRef, FileRef];
      const ea = extensionOf(a.name);
      const eb = extensionOf(b.name);
      if (ea === 'msi' && eb === 'mst') void this.resultTab().applyTransform({ file: a }, b);
      else if (ea === 'mst' && eb === 'msi') void this.resultTab().applyTransform({ file: b }, a);
      else void this.resultTab().compare({ file: a }, { file: b });
      return;
    }
    const [first, ...rest] = files;
    if (first && folders.length === 0) void this.tabs[this.active]?.open(first);
    else if (first) this.openInNewTab(first);
    for (const file of rest) this.openInNewTab(file);
  }

  selectTab(index: number): void {
    if (index < 0 || index >= this.tabs.length || index === this.active) return;
    this.active = index;
    this.renderTabs();
    this.showActive();
  }

  showActive(): void {
    const pane = this.tabs[this.active];
    if (!pane) return;
    this.sessionHost.replaceChildren(pane.el);
    pane.onShown();
    this.updateWindowTitle();
  }

  updateWindowTitle(): void {
    const pane = this.tabs[this.active];
    if (pane) this.host.setWindowTitle(visibleText(pane.windowTitle));
  }

  closeTab(index: number): void {
    if (index < 0 || index >= this.tabs.length) return;
    const wasActive = index === this.active;
    const [closed] = this.tabs.splice(index, 1);
    closed?.dispose();
    if (this.tabs.length === 0) {
      this.newTab();
      return;
    }
    if (this.active > index) this.active -= 1;
    else if (wasActive && this.active >= this.tabs.length) this.active = this.tabs.length - 1;
    this.renderTabs();
    this.showActive();
  }

  closeOthers(index: number): void {
    const keep = this.tabs[index];
    if (!keep) return;
    for (const tab of this.tabs) if (tab !== keep) tab.dispose();
    this.tabs = [keep];
    this.active = 0;
    this.renderTabs();
    this.showActive();
  }

  closeAllToOne(): void {
    for (const tab of this.tabs) tab.dispose();
    this.tabs = [];
    this.newTab();
  }

  cycleTab(step: 1 | -1): void {
    const count = this.tabs.length;
    if (count < 2) return;
    this.selectTab((this.active + step + count) % count);
  }

  renderTabs(): void {
    this.saveSession();
    const strip = this.tabStrip;
    strip.replaceChildren();
    if (this.tabs.length <= 1) {
      strip.hidden = true;
      return;
    }
    strip.hidden = false;
    let activeEl: HTMLElement | null = null;
    this.tabs.forEach((pane, index) => {
      const isActive = index === this.active;
      const tab = createEl('div', isActive ? 'session-tab active' : 'session-tab');
      tab.setAttribute('role', 'tab');
      tab.setAttribute('aria-selected', String(isActive));
      tab.tabIndex = isActive ? 0 : -1;
      const title = pane.title;
      const label = createEl('span', 'session-tab-label');
      label.title = visibleText(title);
      const chain = splitChain(title);
      if (chain) {
        label.classList.add('chain');
        const prefix = createEl('span', 'stl-prefix');
        const leaf = createEl('span', 'stl-leaf');
        setSafeText(prefix, chain.prefix);
        setSafeText(leaf, chain.leaf);
        label.append(prefix, leaf);
      } else {
        setSafeText(label, title);
      }
      const close = createEl('button', 'session-tab-close');
      close.type = 'button';
      close.title = 'Close tab';
      close.tabIndex = -1;
      close.appendChild(iconEl(icons.close));
      close.addEventListener('click', (event) => {
        event.stopPropagation();
        this.closeTab(this.tabs.indexOf(pane));
      });
      tab.append(label, close);
      tab.addEventListener('click', () => this.selectTab(this.tabs.indexOf(pane)));
      tab.addEventListener('auxclick', (event) => {
        if (event.button === 1) {
          event.preventDefault();
          this.closeTab(this.tabs.indexOf(pane));
        }
      });
      tab.addEventListener('mousedown', (event) => {
        if (event.button === 1) event.preventDefault();
      });
      tab.addEventListener('contextmenu', (event) => {
        event.preventDefault();
        const at = this.tabs.indexOf(pane);
        const items: MenuItem[] = [
          { label: 'New Tab', action: () => this.newTab() },
          { separator: true },
        ];
        items.push({ label: 'Close Tab', action: () => this.closeTab(this.tabs.indexOf(pane)) });
        if (this.tabs.length > 1)
          items.push({
            label: 'Close Other Tabs',
            action: () => this.closeOthers(this.tabs.indexOf(pane)),
          });
        items.push({ label: 'Close All Tabs', action: () => this.closeAllToOne() });
        void at;
        openContextMenu(event.clientX, event.clientY, items);
      });
      tab.addEventListener('keydown', (event) => this.onTabKey(event, pane));
      strip.appendChild(tab);
      if (isActive) activeEl = tab;
    });
    const add = createEl('button', 'session-tab-add');
    add.type = 'button';
    add.title = 'New tab (Ctrl+T)';
    add.appendChild(iconEl(icons.plus));
    add.addEventListener('click', () => this.newTab());
    strip.appendChild(add);
    (activeEl as HTMLElement | null)?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }

  private onTabKey(event: KeyboardEvent, pane: SessionPane): void {
    const at = this.tabs.indexOf(pane);
    const count = this.tabs.length;
    let handled = true;
    switch (event.key) {
      case 'ArrowRight':
        this.selectTab((at + 1) % count);
        break;
      case 'ArrowLeft':
        this.selectTab((at - 1 + count) % count);
        break;
      case 'Home':
        this.selectTab(0);
        break;
      case 'End':
        this.selectTab(count - 1);
        break;
      case 'Delete':
        this.closeTab(at);
        break;
      default:
        handled = false;
    }
    if (!handled) return;
    event.preventDefault();
    event.stopPropagation();
    this.tabStrip.querySelector<HTMLElement>('.session-tab.active')?.focus();
  }

  // Closing the window

  handleWindowClose(): boolean {
    if (this.tabs.length >= 2 && currentSettings().confirmCloseTabs) {
      this.showCloseDialog();
      return false;
    }
    return true;
  }

  exit(): void {
    if (this.tabs.length >= 2 && currentSettings().confirmCloseTabs) this.showCloseDialog(true);
    else void this.host.closeWindow().catch(() => undefined);
  }

  /**
   * Asks before a window with several tabs closes. From File → Exit the
   * primary button closes the window, as the menu said; from the window's
   * close button it closes the current tab only. Cancel keeps everything.
   */
  showCloseDialog(fromExit = false): void {
    showModal({
      title: 'Close window',
      message: `${this.tabs.length} tabs are open. Do you want to close all tabs, or just the current tab?`,
      buttons: [
        { label: 'Cancel' },
        {
          label: 'Close current tab',
          kind: fromExit ? 'default' : 'primary',
          onClick: () => this.closeTab(this.active),
        },
        {
          label: 'Close all tabs',
          kind: fromExit ? 'primary' : 'danger',
          onClick: () => void this.host.closeWindow().catch(() => undefined),
        },
      ],
    });
  }

  // Tools and help

  withActiveInstaller(tool: (open: OpenReport) => void): void {
    const open = this.tabs[this.active]?.active ?? null;
    if (!open) {
      showModal({
        title: 'No installer open',
        message: 'Open an installer first. These tools act on the file in the current tab.',
        buttons: [{ label: 'OK' }],
      });
      return;
    }
    tool(open);
  }

  exportReport(): void {
    const pane = this.tabs[this.active];
    const compare = pane?.compareView;
    const scan = pane?.scanView;
    if (compare)
      openExportTextDialog(compare.title, compare.markdown(), compare.fileName(), this.host);
    else if (scan)
      openExportTextDialog(scan.title, scan.csv(), scanCsvFileName(scan.title), this.host);
    else this.withActiveInstaller((open) => openExportReportDialog(open, this.host));
  }

  async copyDiagnostics(): Promise<void> {
    let text: string;
    try {
      text = await this.host.diagnostics();
    } catch {
      text = '';
    }
    const copied = await copyText(text);
    showModal({
      title: 'Copy Diagnostics',
      message: copied
        ? 'Copied: the version, Windows version and recent log lines. Paste them into your support email. They include paths of files you opened, so read them first. Nothing was sent.'
        : "Couldn't copy to the clipboard. Try again with the Tarnsight window focused.",
      buttons: [{ label: 'Close', kind: 'primary' }],
    });
  }

  showAbout(): void {
    const body = createEl('div', 'about-body');
    const logo = createEl('div', 'about-logo');
    logo.innerHTML = appLogo;
    const version = createEl('div', 'about-ver', '');
    body.append(
      logo,
      createEl('div', 'about-name', 'Tarnsight'),
      version,
      createEl('div', 'about-divider'),
      createEl('div', 'about-copyright', '© Brindlecote. All rights reserved.'),
    );
    showModal({ title: 'About', message: body, buttons: [{ label: 'Close', kind: 'primary' }] });
    void this.host.buildInfo().then(
      (info) => {
        if (info && typeof info.version === 'string' && info.version !== '') {
          version.textContent = `Version ${info.version} · build ${info.commit}, ${info.date}`;
        }
      },
      () => undefined,
    );
  }

  showUpdateCheck(): void {
    const body = createEl('div', 'update-check-body', 'Checking for updates…');
    const close = showModal({
      title: 'Check for Updates',
      message: body,
      buttons: [{ label: 'Close', kind: 'primary' }],
    });
    void this.host
      .checkForUpdates()
      .catch((): UpdateCheck => ({ kind: 'offline' }))
      .then((outcome) => {
        body.replaceChildren();
        switch (outcome.kind) {
          case 'available': {
            body.append(`Version ${outcome.version ?? ''} is available. `);
            const url = outcome.url;
            if (url) {
              const link = createEl('button', 'banner-link', 'Download');
              link.type = 'button';
              link.addEventListener('click', () => {
                void openWebLink(this.host, url);
                close();
              });
              body.append(link);
            }
            break;
          }
          case 'current':
            body.textContent = `You're on the latest version (${outcome.version ?? ''}).`;
            break;
          case 'offline':
            body.textContent = "Couldn't check for updates. You appear to be offline.";
            break;
          case 'unavailable':
            body.textContent =
              'This build has no update channel yet. Visit the website for the latest downloads.';
            break;
        }
      });
  }

  // Menu bar (see menus.ts)

  menus(): menuBar.Menu[] {
    return menuBar.menuTable(this);
  }
  buildMenubar(): HTMLElement {
    this.menubarEl = menuBar.buildMenubar(this);
    return this.menubarEl;
  }
  openMenuByLabel(label: string): void {
    menuBar.openMenuByLabel(this, label);
  }
  closeMenus(): void {
    menuBar.closeMenus(this);
  }
  menuLabels(): HTMLElement[] {
    return menuBar.menuLabels(this);
  }
  focusMenubar(): void {
    menuBar.focusMenubar(this);
  }
  focusLabel(index: number, open: boolean): void {
    menuBar.focusLabel(this, index, open);
  }
  itemsIn(list: Element): HTMLElement[] {
    return menuBar.itemsIn(list);
  }
  onMenuKey(event: KeyboardEvent): void {
    menuBar.onMenuKey(this, event);
  }
  onKeyDown(event: KeyboardEvent): void {
    menuBar.onKeyDown(this, event);
  }
}
