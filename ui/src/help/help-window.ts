// The help window over the application: a section tree with a search over
// titles and keywords, the article, Back/Forward history and printing.

import { collapsibleGroup } from '../widgets/collapsible-group';
import { createEl, iconEl } from '../widgets/dom';
import { trapFocus } from '../widgets/focus-trap';
import { icons } from '../widgets/icons';
import { DEFAULT_HELP_PAGE, helpPage } from './help-content';
import { visibleSections } from './help-search';
import { printHelpPage } from './print-help';

let openOverlay: HTMLElement | null = null;

function toolButton(icon: string, label: string, className = 'help-tbtn'): HTMLButtonElement {
  const b = createEl('button', className);
  b.type = 'button';
  b.title = label;
  b.setAttribute('aria-label', label);
  b.appendChild(iconEl(icon));
  return b;
}

export function openHelp(pageId: string = DEFAULT_HELP_PAGE): void {
  if (openOverlay) {
    openOverlay.dispatchEvent(new CustomEvent('help-go', { detail: pageId }));
    return;
  }
  const overlay = createEl('div', 'help-overlay');
  const win = createEl('div', 'help-window');
  win.setAttribute('role', 'dialog');
  win.setAttribute('aria-modal', 'true');
  win.setAttribute('aria-label', 'Help');

  const toolbar = createEl('div', 'help-toolbar');
  const back = toolButton(icons.back, 'Back');
  const forward = toolButton(icons.back, 'Forward', 'help-tbtn help-flip');
  const home = toolButton(icons.home, 'Home');
  const print = toolButton(icons.print, 'Print this page');
  const close = toolButton(icons.close, 'Close help (Esc)', 'help-tbtn help-close');
  toolbar.append(
    back,
    forward,
    home,
    createEl('span', 'help-tsep'),
    print,
    createEl('span', 'help-toolbar-title', 'Tarnsight Help'),
    close,
  );

  const body = createEl('div', 'help-body');
  const sidebar = createEl('div', 'help-sidebar');
  const search = createEl('div', 'help-search');
  const input = createEl('input', 'help-search-input');
  input.type = 'search';
  input.placeholder = 'Search help…';
  search.append(iconEl(icons.search), input);
  const tree = createEl('div', 'help-tree');
  sidebar.append(search, tree);
  const article = createEl('div', 'help-article');
  body.append(sidebar, article);
  win.append(toolbar, body);
  overlay.appendChild(win);

  const history: string[] = [];
  let index = -1;
  let current: string | null = null;

  const drawTree = () => {
    tree.replaceChildren();
    for (const { section, pages, open } of visibleSections(input.value, current)) {
      const { group, body: list } = collapsibleGroup({
        group: 'help-group',
        head: 'help-group-header',
        caret: 'help-caret',
        body: 'help-group-pages',
        title: [createEl('span', '', section.title)],
        open,
        headTag: 'button',
      });
      for (const page of pages) {
        const link = createEl(
          'button',
          page.id === current ? 'help-page-link active' : 'help-page-link',
          page.title,
        );
        link.type = 'button';
        link.dataset['page'] = page.id;
        link.addEventListener('click', () => go(page.id, true));
        list.appendChild(link);
      }
      tree.appendChild(group);
    }
  };

  const go = (id: string, record: boolean) => {
    const page = helpPage(id);
    if (!page) return;
    current = id;
    if (record) {
      history.splice(index + 1);
      history.push(id);
      index = history.length - 1;
    }
    article.innerHTML = page.html;
    article.scrollTop = 0;
    drawTree();
    back.disabled = index <= 0;
    forward.disabled = index >= history.length - 1;
  };

  back.addEventListener('click', () => {
    if (index > 0) go(history[--index]!, false);
  });
  forward.addEventListener('click', () => {
    if (index < history.length - 1) go(history[++index]!, false);
  });
  home.addEventListener('click', () => go(DEFAULT_HELP_PAGE, true));
  print.addEventListener('click', () => {
    if (current) printHelpPage(current);
  });
  input.addEventListener('input', drawTree);

  let release: () => void = () => undefined;
  const shut = () => {
    if (openOverlay !== overlay) return;
    openOverlay = null;
    document.removeEventListener('keydown', onKey, true);
    overlay.remove();
    release();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    shut();
  };
  close.addEventListener('click', shut);
  overlay.addEventListener('mousedown', (event) => {
    if (event.target === overlay) shut();
  });

  openOverlay = overlay;
  release = trapFocus(win);
  overlay.addEventListener('help-go', (event) =>
    go(String((event as CustomEvent<unknown>).detail), true),
  );
  document.addEventListener('keydown', onKey, true);
  document.body.appendChild(overlay);
  go(helpPage(pageId) ? pageId : DEFAULT_HELP_PAGE, true);
  input.focus();
}
