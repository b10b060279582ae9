// The home screen: launcher tiles, the news banner and the Recent list.

import type { FileRef } from '../../host/file-ref';
import type { HostApi } from '../../host/host-api';
import type { UpdateCheck } from '../../host/update-check';
import { openWebLink, webLinks } from '../../help/web-links';
import { clearRecents, loadRecents, removeRecent, type RecentEntry } from '../../settings/recents';
import { openSettingsDialog } from '../../settings/settings-dialog';
import { formatSize } from '../../settings/settings';
import { copyText } from '../../widgets/clipboard';
import { openContextMenu } from '../../widgets/context-menu';
import { createEl, escapeHtml, iconEl, makeButtonLike } from '../../widgets/dom';
import { icons, tileIcons } from '../../widgets/icons';
import { visibleText } from '../../widgets/safe-text';

export type HomePage = 'home' | 'recent';

const RECENT_FILTER_DELAY_MS = 100;

export class HomeView {
  nav: HomePage;
  root: HTMLElement | null = null;
  private filterTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    readonly host: HostApi,
    readonly onOpen: (file: FileRef, inNewTab: boolean) => void,
    nav: HomePage = 'home',
    readonly onCompare: () => void = () => undefined,
    readonly onScan: () => void = () => undefined,
  ) {
    this.nav = nav;
  }

  get el(): HTMLElement {
    return this.root ?? createEl('div');
  }

  mount(el: HTMLElement): void {
    this.root = el;
    this.render();
  }

  dispose(): void {
    if (this.filterTimer !== null) clearTimeout(this.filterTimer);
    this.filterTimer = null;
  }

  onShown(): void {}

  render(): void {
    if (!this.root) return;
    if (this.filterTimer !== null) clearTimeout(this.filterTimer);
    this.filterTimer = null;
    const screen = createEl('div', 'home');
    const nav = createEl('nav', 'home-nav');
    const list = createEl('div', 'home-nav-items');
    const items: { id: HomePage | 'settings'; icon: string; label: string }[] = [
      { id: 'home', icon: icons.home, label: 'Home' },
      { id: 'recent', icon: icons.clock, label: 'Recent' },
      { id: 'settings', icon: icons.gear, label: 'Settings' },
    ];
    for (const item of items) {
      const el = createEl('div', 'home-nav-item');
      el.appendChild(iconEl(item.icon, 'home-nav-icon'));
      el.appendChild(createEl('span', 'home-nav-label', item.label));
      makeButtonLike(el, item.label);
      if (item.id === this.nav) {
        el.classList.add('active');
        el.setAttribute('aria-current', 'page');
      }
      el.addEventListener('click', () => {
        if (item.id === 'settings') {
          openSettingsDialog(this.host);
          return;
        }
        this.nav = item.id;
        this.render();
        this.root?.querySelector<HTMLElement>('.home-nav-item.active')?.focus();
      });
      list.appendChild(el);
    }
    nav.appendChild(list);
    screen.appendChild(nav);
    screen.appendChild(this.nav === 'home' ? this.renderLauncher() : this.renderRecent());
    this.root.replaceChildren(screen);
  }

  renderLauncher(): HTMLElement {
    const content = createEl('div', 'home-content home-launcher');
    const hint = createEl('div', 'home-hint');
    hint.appendChild(createEl('div', 'lead', 'Drag an installer onto this window'));
    hint.appendChild(
      createEl('div', '', 'or click a session icon to begin. Nothing from the installer is run.'),
    );
    content.appendChild(hint);
    const grid = createEl('div', 'session-grid');
    const tiles: { id: string; icon: string; label: string; run: () => void }[] = [
      {
        id: 'inspect',
        icon: tileIcons.inspect,
        label: 'Inspect Installer',
        run: () => void this.pick(false),
      },
      {
        id: 'downloads',
        icon: tileIcons.recent,
        label: 'From Downloads',
        run: () => void this.pick(true),
      },
      {
        id: 'compare',
        icon: tileIcons.compare,
        label: 'Compare Versions',
        run: () => this.onCompare(),
      },
      { id: 'scan', icon: tileIcons.scan, label: 'Scan a Folder', run: () => this.onScan() },
    ];
    for (const tile of tiles) {
      const el = createEl('div', tile.id === 'compare' ? 'session session-compare' : 'session');
      el.dataset['tile'] = tile.id;
      el.appendChild(iconEl(tile.icon, 'session-icon'));
      el.appendChild(createEl('div', 'session-label', tile.label));
      makeButtonLike(el, tile.label);
      el.addEventListener('click', tile.run);
      grid.appendChild(el);
    }
    content.appendChild(grid);
    content.appendChild(this.renderBanner());
    return content;
  }

  async pick(inDownloads: boolean): Promise<void> {
    const file = await this.host.pickFile(inDownloads ? { inDownloads: true } : {});
    if (file) this.onOpen(file, false);
  }

  renderBanner(): HTMLElement {
    const dock = createEl('div', 'home-banner-dock');
    const banner = createEl('div', 'home-banner');
    const collapsed = createEl('button', 'home-banner-collapsed');
    collapsed.type = 'button';
    collapsed.hidden = true;
    collapsed.title = 'Show news and updates';
    collapsed.append(iconEl(icons.globe), createEl('span', '', 'Updates'));

    const close = createEl('button', 'home-banner-close');
    close.type = 'button';
    close.title = 'Hide';
    close.setAttribute('aria-label', 'Hide this panel');
    close.appendChild(iconEl(icons.close));
    close.addEventListener('click', () => {
      banner.hidden = true;
      collapsed.hidden = false;
    });
    collapsed.addEventListener('click', () => {
      collapsed.hidden = true;
      banner.hidden = false;
    });

    const text = createEl('div', 'home-banner-text');
    text.appendChild(createEl('div', 'home-banner-title', 'Tarnsight'));
    text.appendChild(createEl('div', 'home-banner-sub', 'News, guides and the latest downloads'));
    const status = createEl('div', 'home-banner-status');
    status.hidden = true;
    text.appendChild(status);
    const version = createEl('div', 'home-banner-version');
    version.hidden = true;
    text.appendChild(version);

    const actions = createEl('div', 'home-banner-actions');
    const visit = createEl('button', 'tbtn');
    visit.type = 'button';
    visit.append(iconEl(icons.globe), createEl('span', '', 'Visit website'));
    visit.addEventListener('click', () => void openWebLink(this.host, webLinks[0]!.url));
    const check = createEl('button', 'tbtn');
    check.type = 'button';
    const checkLabel = createEl('span', '', 'Check for updates');
    check.append(iconEl(icons.reset), checkLabel);
    check.addEventListener('click', () => void this.checkUpdates(check, checkLabel, status));
    actions.append(visit, check);

    banner.append(close, text, actions);
    dock.append(banner, collapsed);

    void this.host.appVersion().then(
      (v) => {
        if (typeof v === 'string' && v !== '') {
          version.textContent = `v${v}`;
          version.hidden = false;
        }
      },
      () => undefined,
    );
    return dock;
  }

  async checkUpdates(
    button: HTMLButtonElement,
    label: HTMLElement,
    status: HTMLElement,
  ): Promise<void> {
    if (button.disabled) return;
    button.disabled = true;
    button.classList.add('checking');
    label.textContent = 'Checking…';
    status.hidden = true;
    let outcome: UpdateCheck;
    try {
      outcome = await this.host.checkForUpdates();
    } catch {
      outcome = { kind: 'offline' };
    }
    button.classList.remove('checking');
    button.disabled = false;
    label.textContent = 'Check for updates';
    status.replaceChildren();
    switch (outcome.kind) {
      case 'available': {
        status.append(`Update v${outcome.version ?? ''} available`);
        const url = outcome.url;
        if (url) {
          const download = createEl('button', 'banner-link', 'Download');
          download.type = 'button';
          download.addEventListener('click', () => void openWebLink(this.host, url));
          status.append(' · ', download);
        }
        break;
      }
      case 'current':
        status.textContent = "You're on the latest version";
        break;
      case 'offline':
        status.textContent = "Couldn't check: you're offline";
        break;
      case 'unavailable':
        status.textContent = 'No update channel yet. See the website.';
        break;
    }
    status.hidden = false;
  }

  renderRecent(): HTMLElement {
    const content = createEl('div', 'home-content home-recent');
    const header = createEl('div', 'recent-header');
    header.appendChild(createEl('h2', '', 'Recent'));
    content.appendChild(header);
    const entries = loadRecents();
    if (entries.length === 0) {
      const empty = createEl('div', 'empty-state');
      empty.appendChild(iconEl(icons.clock));
      empty.appendChild(
        createEl('div', '', 'Nothing inspected yet. Installers you open appear here.'),
      );
      content.appendChild(empty);
      return content;
    }
    const clear = createEl('button', 'tbtn', 'Clear all');
    clear.type = 'button';
    clear.addEventListener('click', () => {
      clearRecents();
      this.render();
    });
    header.appendChild(clear);

    const toolbar = createEl('div', 'recent-toolbar');
    const search = createEl('div', 'search-bar');
    search.appendChild(iconEl(icons.search));
    const input = createEl('input', 'search-input');
    input.type = 'text';
    input.placeholder = 'Search recent...';
    search.appendChild(input);
    toolbar.appendChild(search);
    content.appendChild(toolbar);

    const list = createEl('div', 'recent-list');
    content.appendChild(list);
    const fill = () => {
      const query = input.value.trim().toLowerCase();
      const shown = loadRecents().filter(
        (e) =>
          query === '' ||
          (e.name ?? '').toLowerCase().includes(query) ||
          e.path.toLowerCase().includes(query) ||
          (e.label ?? '').toLowerCase().includes(query),
      );
      list.replaceChildren();
      if (shown.length === 0) {
        list.appendChild(createEl('div', 'recent-none', 'No matching items.'));
        return;
      }
      for (const entry of shown) list.appendChild(this.recentRow(entry, fill));
    };
    input.addEventListener('input', () => {
      if (this.filterTimer !== null) clearTimeout(this.filterTimer);
      this.filterTimer = setTimeout(() => {
        this.filterTimer = null;
        fill();
      }, RECENT_FILTER_DELAY_MS);
    });
    fill();
    return content;
  }

  recentRow(entry: RecentEntry, refilter: () => void): HTMLElement {
    const row = createEl('div', 'recent-row');
    const name = escapeHtml(visibleText(String(entry.name ?? '')));
    const path = escapeHtml(visibleText(entry.path));
    const kind = escapeHtml(entry.kind ? String(entry.kind).toUpperCase() : 'FILE');
    const label = escapeHtml(String(entry.label ?? ''));
    const size = typeof entry.size === 'number' ? escapeHtml(formatSize(entry.size)) : '';
    row.innerHTML =
      `<span class="recent-icon">${icons.package}</span>` +
      `<span class="recent-name" title="${name}">${name}</span>` +
      `<span class="recent-fmt" title="${label}">${kind}</span>` +
      `<span class="recent-path" title="${path}">${path}</span>` +
      `<span class="recent-size">${size}</span>` +
      `<button type="button" class="recent-del" title="Remove from list" tabindex="-1">\u2212</button>`;
    makeButtonLike(row, `Open ${entry.name ?? ''}`);
    const file = (): FileRef => ({
      name: String(entry.name ?? ''),
      path: entry.path,
      size: typeof entry.size === 'number' ? entry.size : 0,
    });
    const remove = () => {
      removeRecent(entry);
      refilter();
    };
    row.addEventListener('click', () => this.onOpen(file(), false));
    row.querySelector('.recent-del')!.addEventListener('click', (event) => {
      event.stopPropagation();
      remove();
    });
    const menu = (x: number, y: number) =>
      openContextMenu(x, y, [
        { label: 'Inspect', action: () => this.onOpen(file(), false) },
        { label: 'Inspect in New Tab', action: () => this.onOpen(file(), true) },
        { separator: true },
        { label: 'Copy Path', action: () => void copyText(entry.path) },
        { label: 'Copy Name', action: () => void copyText(String(entry.name ?? '')) },
        { separator: true },
        { label: 'Remove from List', action: remove },
      ]);
    row.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      menu(event.clientX, event.clientY);
    });
    row.addEventListener('keydown', (event) => {
      if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) {
        event.preventDefault();
        const rect = row.getBoundingClientRect();
        menu(rect.left + 24, rect.bottom);
      }
    });
    return row;
  }
}
