// The "Export" button and menu of a list: copy or save as TXT, CSV or JSON.

import { copyText } from '../widgets/clipboard';
import { openContextMenu, type MenuItem } from '../widgets/context-menu';
import { createEl, iconEl } from '../widgets/dom';
import { icons } from '../widgets/icons';
import { exportFormats, formatList, type ExportList } from './lists';

/** Saves a text under a default file name; answers nothing when cancelled. */
export type Saver = (defaultName: string, text: string) => Promise<unknown>;

const FLASH_MS = 1300;

export function flashExportLabel(button: HTMLElement, text: string): void {
  const label = button.querySelector<HTMLElement>('.export-label');
  if (!label) return;
  const before = label.textContent;
  label.textContent = text;
  setTimeout(() => {
    label.textContent = before;
  }, FLASH_MS);
}

export function openExportMenu<R>(button: HTMLElement, list: ExportList<R>, saver?: Saver): void {
  const items: MenuItem[] = exportFormats.map((format) => ({
    label: `Copy as ${format.toUpperCase()}`,
    action: () =>
      void copyText(formatList(list, format)).then((ok) =>
        flashExportLabel(button, ok ? 'Copied ✓' : 'Copy failed'),
      ),
  }));
  if (saver) {
    items.push({ separator: true });
    for (const format of exportFormats) {
      items.push({
        label: `Save as .${format}`,
        action: () =>
          void saver(`${list.fileBase}.${list.name}.${format}`, formatList(list, format)).then(
            (answer) => {
              if (answer !== undefined && answer !== null && answer !== false)
                flashExportLabel(button, 'Saved ✓');
            },
            () => undefined,
          ),
      });
    }
  }
  const rect = button.getBoundingClientRect();
  openContextMenu(rect.left, rect.bottom + 2, items);
}

export function listExportButton<R>(
  makeList: () => ExportList<R>,
  saver?: Saver,
  options: { label?: string; title?: string } = {},
): HTMLButtonElement {
  const button = createEl('button', 'export-btn');
  button.type = 'button';
  const title = options.title ?? 'Export or copy this list as text, CSV or JSON';
  button.title = title;
  button.setAttribute('aria-label', title);
  button.setAttribute('aria-haspopup', 'menu');
  button.append(
    iconEl(icons.export),
    createEl('span', 'export-label', options.label ?? 'Export'),
    createEl('span', 'export-caret', '▾'),
  );
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    openExportMenu(button, makeList(), saver);
  });
  return button;
}
