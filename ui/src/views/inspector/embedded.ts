// The Embedded tab: every payload with step in, save, bytes and the
// companion, paired copies, and extracting all files of an MSI.

import type { HostApi } from '../../host/host-api';
import { list, type Extracted, type Payload, type Report } from '../../model/report';
import { formatByteCount, isByteCount } from '../../report/byte-count';
import { pairPayloads, payloadBaseName, type PayloadGroup } from '../../report/lists';
import { formatSize } from '../../settings/settings';
import { transformPaths } from '../../vocab/vocab';
import { createEl, iconEl } from '../../widgets/dom';
import { icons } from '../../widgets/icons';
import { showModal } from '../../widgets/modal';
import { setSafeText, visibleText } from '../../widgets/safe-text';
import { searchBar } from './widgets';

export interface EmbeddedHost {
  host: HostApi;
  report: Report;
  path: string;
  hasPeregrim: boolean;
  stepIn(payload: Payload): void;
  showBytes(offset: number, length: number): void;
  peregrimButton(label: string, payload?: Payload): HTMLButtonElement;
  getPeregrimLink(word: string): HTMLButtonElement;
}

const ROW_LIMIT = 3000;
const programKinds = ['exe', 'dll', 'sys', 'ocx', 'cpl', 'scr', 'efi'];
const packageKinds = ['msi', 'msp', 'exe', 'dll', 'msix', 'nupkg'];
const external = (p: Payload) => p.id.includes(':external:');
const grouped = (n: number) => n.toLocaleString();

export function isWindowsProgram(payload: Payload): boolean {
  if (external(payload)) return false;
  const kind = payload.kind.toLowerCase();
  const name = payload.name.toLowerCase();
  return programKinds.includes(kind) || programKinds.some((k) => name.endsWith(`.${k}`));
}

export function hashName(declared: string): string {
  const name = declared.split(':')[0] ?? '';
  const known: Record<string, string> = { sha1: 'SHA-1', sha256: 'SHA-256', sha512: 'SHA-512' };
  return known[name] ?? name.toUpperCase();
}

export function canExtractAll(view: { report: Report; path: string }): boolean {
  return (view.report.kind.id === 'msi' || view.report.kind.id === 'msm') && view.path !== '';
}

function button(label: string, icon: string, className = 'tbtn'): HTMLButtonElement {
  const b = createEl('button', className);
  b.type = 'button';
  b.append(iconEl(icon), createEl('span', '', label));
  return b;
}

function failure(title: string, error: unknown): void {
  showModal({ title, message: String(error), buttons: [{ label: 'OK', kind: 'primary' }] });
}

export function showExtractResult(result: Extracted, openFolder: () => Promise<void>): () => void {
  const body = createEl('div', 'xa');
  const written = result.written;
  const title =
    written === 0
      ? 'No files were extracted'
      : written < result.listed
        ? `Extracted ${grouped(written)} of ${grouped(result.listed)} files`
        : result.listed === 1
          ? 'Extracted 1 file'
          : `Extracted all ${grouped(result.listed)} files`;
  if (written > 0) {
    body.appendChild(createEl('p', '', `${formatSize(result.bytes)} written to`));
    const path = createEl('div', 'xa-path');
    setSafeText(path, result.folder);
    path.title = visibleText(result.folder);
    body.appendChild(path);
    body.appendChild(
      createEl(
        'p',
        'xa-note',
        'Laid out by install path: the folder C holds what installs to the C: drive. Nothing was installed or run.',
      ),
    );
  }
  if (result.renamed > 0) {
    const one = result.renamed === 1;
    body.appendChild(
      createEl(
        'p',
        'xa-note xa-renamed',
        `${grouped(result.renamed)} ${one ? 'file installs' : 'files install'} to a path another file also installs to (the package picks one when it runs). ${one ? 'It was' : 'They were'} saved with ${one ? 'its' : 'their'} File-table key in the name, so every copy is kept.`,
      ),
    );
  }
  const skipped = list(result.skipped);
  const total = skipped.reduce((sum, s) => sum + s.count, 0);
  if (total > 0) {
    body.appendChild(createEl('div', 'xa-head', `${grouped(total)} not written`));
    const box = createEl('div', 'xa-skipped');
    for (const s of skipped) {
      const row = createEl('div', 'xa-row');
      row.append(
        createEl('span', 'xa-count', grouped(s.count)),
        createEl('span', 'xa-reason', s.reason),
      );
      box.appendChild(row);
      const examples = list(s.examples);
      for (const example of examples) {
        const e = createEl('div', 'xa-example');
        setSafeText(e, example);
        e.title = visibleText(example);
        box.appendChild(e);
      }
      if (s.count > examples.length)
        box.appendChild(
          createEl('div', 'xa-example', `and ${grouped(s.count - examples.length)} more`),
        );
    }
    body.appendChild(box);
  }
  const buttons =
    written > 0
      ? [
          {
            label: 'Open folder',
            onClick: () =>
              void openFolder().catch((e: unknown) => failure("Couldn't open the folder", e)),
          },
          { label: 'OK', kind: 'primary' as const },
        ]
      : [{ label: 'OK', kind: 'primary' as const }];
  return showModal({ title, message: body, buttons });
}

export function extractAllButton(view: EmbeddedHost): HTMLButtonElement {
  const b = button('Extract all files…', icons.folder, 'tbtn extract-all');
  b.title =
    'Write every file this package installs into a new folder you choose, laid out by install path. Nothing is installed or run.';
  b.addEventListener('click', () => void extractAll(view, b));
  return b;
}

export async function extractAll(view: EmbeddedHost, b: HTMLButtonElement): Promise<void> {
  const label = b.querySelector('span:last-child')!;
  b.disabled = true;
  try {
    const result = await view.host.extractAllFiles(
      view.path,
      transformPaths(view.report),
      () => (label.textContent = 'Extracting…'),
    );
    if (result) showExtractResult(result, () => view.host.showExtractedFolder());
  } catch (error) {
    failure("Couldn't extract the files", error);
  } finally {
    b.disabled = false;
    label.textContent = 'Extract all files…';
  }
}

async function savePayload(
  view: EmbeddedHost,
  payload: Payload,
  b: HTMLButtonElement,
): Promise<void> {
  b.disabled = true;
  const parts = payloadBaseName(payload.name).split(/[\\/]/);
  const suggested = parts[parts.length - 1] || 'payload.bin';
  try {
    const written = await view.host.savePayload(view.path, payload.id, suggested);
    if (written !== null && written !== undefined)
      b.querySelector('span:last-child')!.textContent = 'Saved';
  } catch (error) {
    failure("Couldn't save the file", error);
  } finally {
    b.disabled = false;
  }
}

function renderPayload(view: EmbeddedHost, payload: Payload): HTMLElement {
  const row = createEl('div', external(payload) ? 'pl-row external' : 'pl-row');
  row.appendChild(
    iconEl(
      packageKinds.includes(payload.kind.toLowerCase()) ? icons.package : icons.file,
      'pl-icon',
    ),
  );
  const text = createEl('div', 'pl-text');
  const name = createEl('div', 'pl-name');
  const full = createEl('span', 'pl-full');
  setSafeText(full, payload.name);
  name.append(createEl('span', 'pl-kind', payload.kind), full);
  name.title = visibleText(payload.name);
  const meta = [payload.location];
  if (isByteCount(payload.size)) meta.push(formatByteCount(payload.size));
  if (typeof payload.offset === 'number')
    meta.push(`at 0x${payload.offset.toString(16).toUpperCase()}`);
  if (payload.note) meta.push(payload.note);
  const metaLine = createEl('div', 'pl-meta');
  setSafeText(metaLine, meta.join(' · '));
  metaLine.title = visibleText(meta.join(' · '));
  text.append(name, metaLine);
  row.appendChild(text);
  const actions = createEl('div', 'pl-actions');
  if (payload.inspectable && !external(payload)) {
    const step = button('Step in', icons.stepIn, 'tbtn pl-step');
    step.title = 'Extract it and open its own report in a new tab';
    step.addEventListener('click', () => view.stepIn(payload));
    actions.appendChild(step);
  }
  if (!external(payload) && view.path !== '') {
    const save = button('Save…', icons.save);
    save.addEventListener('click', () => void savePayload(view, payload, save));
    actions.appendChild(save);
  }
  if (view.hasPeregrim && isWindowsProgram(payload) && view.path !== '')
    actions.appendChild(view.peregrimButton('Peregrim', payload));
  if (typeof payload.offset === 'number' && view.path !== '') {
    const offset = payload.offset;
    const size = payload.size;
    const bytes = button('Bytes', icons.hex);
    bytes.addEventListener('click', () =>
      view.showBytes(
        offset,
        typeof size === 'number' ? (size === 0 ? 1 : Math.min(size, 4096)) : 16,
      ),
    );
    actions.appendChild(bytes);
  }
  row.appendChild(actions);
  return row;
}

function renderPayloadGroup(view: EmbeddedHost, group: PayloadGroup): HTMLElement {
  const rep = group.items.find((p) => p.inspectable && !external(p)) ?? group.items[0]!;
  const row = renderPayload(view, rep);
  row.classList.add('paired');
  row.dataset['n'] = String(group.items.length);
  const names: string[] = [];
  for (const p of group.items) {
    const base = payloadBaseName(p.name);
    if (!names.includes(base)) names.push(base);
  }
  const shown =
    names.length > 3
      ? `${names.slice(0, 3).join(', ')} +${names.length - 3} more`
      : names.join(', ');
  const name = row.querySelector<HTMLElement>('.pl-name')!;
  const full = name.querySelector<HTMLElement>('.pl-full')!;
  setSafeText(full, shown);
  name.title = visibleText(names.join(', '));
  const badge = createEl('span', 'ov-pair-badge', `×${group.items.length}`);
  badge.title =
    group.proof === 'hash'
      ? 'The installer records the same hash for each copy: the same bytes'
      : 'Same file name, type and size; no hash is recorded, so not proven identical';
  name.append(' ', badge);
  const meta = row.querySelector<HTMLElement>('.pl-meta')!;
  meta.textContent =
    group.proof === 'hash'
      ? `Same bytes (installer records the same ${hashName(group.items[0]!.declaredHash ?? '')} hash)`
      : 'Same name and size (not proven identical)';
  meta.title = meta.textContent;
  const uses = createEl('div', 'pl-uses');
  for (const p of group.items) {
    const line = createEl('div', 'pl-meta');
    const text = `${p.name}: ${p.location}${p.note ? ` · ${p.note}` : ''}`;
    setSafeText(line, text);
    line.title = visibleText(text);
    uses.appendChild(line);
  }
  row.querySelector('.pl-text')!.appendChild(uses);
  return row;
}

export function renderPayloadList(
  view: EmbeddedHost,
  container: HTMLElement,
  filter: string,
): void {
  container.replaceChildren();
  const needle = filter.trim().toLowerCase();
  const matching = list(view.report.payloads).filter(
    (p) =>
      needle === '' ||
      [p.name, p.kind, p.location, p.note ?? ''].some((t) => t.toLowerCase().includes(needle)),
  );
  if (matching.length === 0) {
    container.appendChild(createEl('div', 'ov-empty', 'No embedded files match.'));
    return;
  }
  const groups = pairPayloads(matching);
  for (const group of groups.slice(0, ROW_LIMIT)) {
    container.appendChild(
      group.items.length === 1
        ? renderPayload(view, group.items[0]!)
        : renderPayloadGroup(view, group),
    );
  }
  if (groups.length > ROW_LIMIT) {
    container.appendChild(
      createEl(
        'div',
        'ov-hidden',
        `${grouped(groups.length - ROW_LIMIT)} more. Filter to narrow the list.`,
      ),
    );
  }
}

export function renderPayloads(view: EmbeddedHost, body: HTMLElement): void {
  const payloads = list(view.report.payloads);
  const groups = pairPayloads(payloads);
  const d = payloads.length - groups.length;
  const inspectable = payloads.filter((p) => p.inspectable).length;
  const root = createEl('div', 'ov');
  const toolbar = createEl('div', 'ov-toolbar');
  toolbar.appendChild(createEl('h2', '', 'Embedded files'));
  let summary = `${payloads.length} listed`;
  if (d > 0) summary += ` · ${d} duplicate${d === 1 ? '' : 's'} paired into ${groups.length} rows`;
  summary += ` · ${inspectable} can be stepped into`;
  toolbar.appendChild(createEl('span', 'ov-summary', summary));
  const listEl = createEl('div', 'pl-list');
  toolbar.appendChild(searchBar('Filter files…', (text) => renderPayloadList(view, listEl, text)));
  if (
    canExtractAll(view) &&
    payloads.some((p) => p.id.startsWith('msi-file:') || p.id.startsWith('msi-stream:'))
  ) {
    toolbar.appendChild(extractAllButton(view));
  }
  root.appendChild(toolbar);
  const programs = payloads.filter(isWindowsProgram).length;
  if (programs > 0 && !view.hasPeregrim) {
    const line = createEl(
      'div',
      'ov-hidden',
      `${grouped(programs)} of these ${programs === 1 ? 'is a Windows program' : 'are Windows programs'}. Peregrim, our PE viewer, opens them: their code, imports and a byte-level signature check. `,
    );
    line.appendChild(view.getPeregrimLink('embedded'));
    root.appendChild(line);
  }
  renderPayloadList(view, listEl, '');
  root.appendChild(listEl);
  body.appendChild(root);
}
