// The Tools menu's dialogs on the current tab: File Hashes, Export Report and
// Export Comparison.

import { stampedHost, type HostApi } from '../host/host-api';
import type { OpenReport } from '../model/report';
import { formatSize } from '../settings/settings';
import { reportDisplayName } from '../vocab/vocab';
import { copyText } from '../widgets/clipboard';
import { createEl, iconEl } from '../widgets/dom';
import { icons } from '../widgets/icons';
import { showModal } from '../widgets/modal';
import { setSafeText } from '../widgets/safe-text';
import { exportReportFileName, reportMarkdown } from './report-markdown';

const HASH_COPIED_MS = 1200;
const COPY_FLASH_MS = 1400;

/** The file line at the top of the tool dialogs: display name and size. */
export function toolFileLine(active: OpenReport): HTMLElement {
  const line = createEl('div', 'tool-file');
  const name = createEl('span', 'tool-file-name');
  setSafeText(name, reportDisplayName(active.report));
  line.append(name, createEl('span', 'tool-file-size', formatSize(active.report.file.size)));
  return line;
}

export function openHashesDialog(active: OpenReport, host: HostApi): void {
  const body = createEl('div', 'tool-body');
  body.appendChild(toolFileLine(active));
  const values: HTMLElement[] = [];
  for (const label of ['SHA-256', 'SHA-1']) {
    const row = createEl('div', 'hash-row');
    const value = createEl('code', 'hash-value pending', 'computing…');
    const copy = createEl('button', 'tbtn hash-copy');
    copy.type = 'button';
    copy.title = `Copy ${label}`;
    copy.appendChild(iconEl(icons.copy));
    let timer: ReturnType<typeof setTimeout> | null = null;
    copy.addEventListener('click', () => {
      void copyText(value.textContent ?? '').then((ok) => {
        if (!ok) return;
        copy.classList.add('copied');
        if (timer !== null) clearTimeout(timer);
        timer = setTimeout(() => {
          timer = null;
          copy.classList.remove('copied');
        }, HASH_COPIED_MS);
      });
    });
    row.append(createEl('span', 'hash-label', label), value, copy);
    body.appendChild(row);
    values.push(value);
  }
  const progress = createEl('div', 'tool-progress', 'Hashing the whole file…');
  body.appendChild(progress);
  showModal({
    title: 'File Hashes',
    message: body,
    buttons: [{ label: 'Close', kind: 'primary' }],
  });
  body.closest('.modal')?.classList.add('tool-modal');
  const reads = stampedHost(host, active.report);
  void reads.hashFile(active.path).then(
    (hashes) => {
      values[0]!.textContent = hashes.sha256;
      values[1]!.textContent = hashes.sha1;
      for (const v of values) v.classList.remove('pending');
      progress.textContent = 'Compare with the hash the publisher lists on its download page.';
    },
    (failure: unknown) => {
      progress.className = 'tool-progress tool-progress-error';
      progress.textContent = `Couldn't hash the file: ${String(failure)}`;
    },
  );
}

/** The text area and its Copy and Save… buttons; `current` gives the text and name. */
function exportPanel(
  host: HostApi,
  body: HTMLElement,
  current: () => { text: string; name: string },
): (text: string) => void {
  const area = createEl('textarea', 'tool-text');
  area.readOnly = true;
  area.spellcheck = false;
  area.value = current().text;
  const actions = createEl('div', 'tool-actions');
  const copy = createEl('button', 'modal-btn', 'Copy');
  copy.type = 'button';
  let timer: ReturnType<typeof setTimeout> | null = null;
  copy.addEventListener('click', () => {
    void copyText(current().text).then((ok) => {
      copy.textContent = ok ? 'Copied' : 'Copy failed';
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        copy.textContent = 'Copy';
      }, COPY_FLASH_MS);
    });
  });
  const save = createEl('button', 'modal-btn primary', 'Save…');
  save.type = 'button';
  save.addEventListener('click', () => {
    const { text, name } = current();
    void host.saveTextFile(name, text).then((written) => {
      if (written) save.textContent = 'Saved';
    });
  });
  actions.append(copy, save);
  body.append(area, actions);
  return (text) => (area.value = text);
}

export function openExportReportDialog(active: OpenReport, host: HostApi): void {
  let format: 'md' | 'json' = 'md';
  const texts = {
    md: () => reportMarkdown(active.report),
    json: () => JSON.stringify(active.report, null, 2),
  };
  const body = createEl('div', 'tool-body report-body');
  body.appendChild(toolFileLine(active));
  const switcher = createEl('div', 'set-seg tool-switch');
  body.appendChild(switcher);
  const current = () => ({
    text: texts[format](),
    name: exportReportFileName(active.report.file.name, format),
  });
  const fill = exportPanel(host, body, current);
  const parts = (['md', 'json'] as const).map((id) => {
    const b = createEl(
      'button',
      id === format ? 'set-seg-btn active' : 'set-seg-btn',
      id === 'md' ? 'Markdown' : 'JSON',
    );
    b.type = 'button';
    b.addEventListener('click', () => {
      format = id;
      for (const [i, p] of parts.entries())
        p.classList.toggle('active', (i === 0 ? 'md' : 'json') === format);
      fill(current().text);
    });
    switcher.appendChild(b);
    return b;
  });
  showModal({ title: 'Export Report', message: body, buttons: [{ label: 'Close' }] });
  body.closest('.modal')?.classList.add('tool-modal');
}

export function openExportTextDialog(
  title: string,
  text: string,
  fileName: string,
  host: HostApi,
): void {
  const body = createEl('div', 'tool-body report-body');
  const line = createEl('div', 'tool-file');
  setSafeText(line, title);
  body.appendChild(line);
  exportPanel(host, body, () => ({ text, name: fileName }));
  showModal({ title: 'Export Comparison', message: body, buttons: [{ label: 'Close' }] });
  body.closest('.modal')?.classList.add('tool-modal');
}
