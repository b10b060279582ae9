// The Settings dialog: a working copy of the settings in six groups, with a
// live preview of theme, accent and density, Cancel that undoes it, Restore
// defaults, and the right-click entry switched through the host.

import type { HostApi } from '../host/host-api';
import { createEl } from '../widgets/dom';
import { showModal } from '../widgets/modal';
import { integrationSupported } from './integration';
import {
  accentPresets,
  currentSettings,
  defaultSettings,
  hexColumnChoices,
  hexEncodingIds,
  hexEncodingLabels,
  inspectorTabChoices,
  normalizeSettings,
  updateSettings,
  type HexColumns,
  type UiSettings,
} from './settings';
import { applyTheme } from './theme';

interface Row {
  label: string;
  description?: string;
  control: HTMLElement;
}

function row(spec: Row): HTMLElement {
  const el = createEl('div', 'set-row');
  const text = createEl('div', 'set-text');
  text.appendChild(createEl('div', 'set-label', spec.label));
  if (spec.description) text.appendChild(createEl('div', 'set-desc', spec.description));
  const control = createEl('div', 'set-control');
  control.appendChild(spec.control);
  el.append(text, control);
  return el;
}

function group(title: string, rows: Row[]): HTMLElement {
  const el = createEl('div', 'set-group');
  el.appendChild(createEl('div', 'set-group-title', title));
  for (const spec of rows) el.appendChild(row(spec));
  return el;
}

function segmented<T extends string>(
  choices: [T, string][],
  value: T,
  onPick: (value: T) => void,
): HTMLElement {
  const el = createEl('div', 'set-seg');
  el.setAttribute('role', 'group');
  const buttons = choices.map(([id, label]) => {
    const b = createEl('button', 'set-seg-btn', label);
    b.type = 'button';
    b.dataset['value'] = id;
    b.addEventListener('click', () => {
      for (const other of buttons) {
        other.classList.toggle('active', other === b);
        other.setAttribute('aria-pressed', String(other === b));
      }
      onPick(id);
    });
    const on = id === value;
    b.classList.toggle('active', on);
    b.setAttribute('aria-pressed', String(on));
    el.appendChild(b);
    return b;
  });
  return el;
}

function select(
  choices: [string, string][],
  value: string,
  onPick: (value: string) => void,
): HTMLSelectElement {
  const el = createEl('select', 'set-select');
  for (const [id, label] of choices) {
    const option = createEl('option', '', label);
    option.value = id;
    el.appendChild(option);
  }
  el.value = value;
  el.addEventListener('change', () => onPick(el.value));
  return el;
}

function checkbox(value: boolean, onPick: (value: boolean) => void): HTMLInputElement {
  const el = createEl('input', 'set-check');
  el.type = 'checkbox';
  el.checked = value;
  el.addEventListener('change', () => onPick(el.checked));
  return el;
}

/** The number field's rule: rounded down, the previous value when no number, 5..200. */
export function commitMaxRecent(text: string, previous: number): number {
  const n = Math.floor(Number(text));
  if (text.trim() === '' || !Number.isFinite(n)) return previous;
  return Math.min(200, Math.max(5, n));
}

function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return '';
}

export function openSettingsDialog(host: HostApi): void {
  const before = currentSettings();
  const work: UiSettings = { ...before };
  const preview = () => applyTheme(work);

  const swatches = createEl('div', 'set-swatches');
  const swatchButtons: { el: HTMLElement; colour: string | null }[] = [];
  const markSwatches = () => {
    const preset = accentPresets.some((p) => p.colour.toLowerCase() === work.accent.toLowerCase());
    for (const s of swatchButtons) {
      const on = s.colour === null ? !preset : s.colour.toLowerCase() === work.accent.toLowerCase();
      s.el.classList.toggle('active', on);
      s.el.setAttribute('aria-pressed', String(on));
    }
  };
  for (const preset of accentPresets) {
    const b = createEl('button', 'set-swatch');
    b.type = 'button';
    b.title = preset.name;
    b.style.background = preset.colour;
    b.addEventListener('click', () => {
      work.accent = preset.colour;
      preview();
      markSwatches();
    });
    swatches.appendChild(b);
    swatchButtons.push({ el: b, colour: preset.colour });
  }
  const custom = createEl('label', 'set-swatch custom', '+');
  custom.title = 'Custom colour';
  const picker = createEl('input', 'set-picker');
  picker.type = 'color';
  picker.value = work.accent.toLowerCase();
  picker.addEventListener('input', () => {
    work.accent = picker.value;
    preview();
    markSwatches();
  });
  custom.addEventListener('click', () => (picker.value = work.accent.toLowerCase()));
  custom.appendChild(picker);
  swatches.appendChild(custom);
  swatchButtons.push({ el: custom, colour: null });
  markSwatches();

  const recent = createEl('input', 'set-number');
  recent.type = 'number';
  recent.min = '5';
  recent.max = '200';
  recent.value = String(work.maxRecent);
  recent.addEventListener('change', () => {
    work.maxRecent = commitMaxRecent(recent.value, work.maxRecent);
    recent.value = String(work.maxRecent);
  });

  const form = createEl('div', 'settings-v2');
  form.append(
    group('Appearance', [
      {
        label: 'Theme',
        description: 'Colour scheme for the whole app',
        control: segmented(
          [
            ['dark', 'Dark'],
            ['light', 'Light'],
            ['system', 'System'],
          ],
          work.theme,
          (v) => {
            work.theme = v;
            preview();
          },
        ),
      },
      {
        label: 'Accent colour',
        description: 'Buttons, links, highlights and selection',
        control: swatches,
      },
      {
        label: 'Density',
        description: 'Overall text size',
        control: segmented(
          [
            ['compact', 'Compact'],
            ['default', 'Default'],
            ['comfortable', 'Comfortable'],
          ],
          work.density,
          (v) => {
            work.density = v;
            preview();
          },
        ),
      },
    ]),
    group('Startup & defaults', [
      {
        label: 'Open new tabs on',
        description: 'The panel a fresh tab shows',
        control: select(
          [
            ['home', 'Home'],
            ['recent', 'Recent'],
          ],
          work.startupView,
          (v) => (work.startupView = v as UiSettings['startupView']),
        ),
      },
      {
        label: 'Default inspector tab',
        description:
          'Where an opened installer lands (falls back to Overview when it has no such tab)',
        control: select(
          inspectorTabChoices.map((c) => [c.id, c.label]),
          work.defaultTab,
          (v) => (work.defaultTab = v),
        ),
      },
      {
        label: 'Sizes shown as',
        description: 'Byte counts in the inspector and Recent list',
        control: segmented(
          [
            ['auto', 'KB / MB'],
            ['bytes', 'Exact bytes'],
          ],
          work.sizeFormat,
          (v) => (work.sizeFormat = v),
        ),
      },
    ]),
    group('Overview', [
      {
        label: 'Show routine changes',
        description:
          'List file installs and plain registry values alongside startup entries, services and the like',
        control: checkbox(work.showRoutine, (v) => (work.showRoutine = v)),
      },
      {
        label: 'Show evidence under each change',
        description: 'Expanded by default instead of on click',
        control: checkbox(work.expandEvidence, (v) => (work.expandEvidence = v)),
      },
    ]),
    group('Hex view', [
      {
        label: 'Default columns',
        description: 'Bytes per row (Auto fits the pane)',
        control: select(
          hexColumnChoices.map((c) => [String(c), c === 'auto' ? 'Auto' : `${c} / row`]),
          String(work.hexColumns),
          (v) => (work.hexColumns = (v === 'auto' ? 'auto' : Math.floor(Number(v))) as HexColumns),
        ),
      },
      {
        label: 'Default character encoding',
        control: select(
          hexEncodingIds.map((id) => [id, hexEncodingLabels[id]]),
          work.hexEncoding,
          (v) => {
            work.hexEncoding = v as UiSettings['hexEncoding'];
          },
        ),
      },
    ]),
    group('Files & history', [
      {
        label: 'Recent items to keep',
        description: 'Trimmed oldest-first past this count',
        control: recent,
      },
      {
        label: 'Confirm closing multiple tabs',
        description: 'Ask before closing a busy window',
        control: checkbox(work.confirmCloseTabs, (v) => (work.confirmCloseTabs = v)),
      },
    ]),
  );

  // The right-click entry: disabled and unticked until the host answers.
  const integration = integrationSupported(navigator.userAgent, navigator.platform);
  const entry = checkbox(false, () => undefined);
  entry.disabled = true;
  if (integration) {
    form.appendChild(
      group('Integration', [
        {
          label: 'Right-click “Inspect with Tarnsight”',
          description:
            'Per-user Explorer entry for .exe, .msi, .msp, .mst, .msm, .msix and .appx files and their bundles (no admin rights needed)',
          control: entry,
        },
      ]),
    );
    void host.shellMenuEnabled().then(
      (on) => {
        entry.checked = on === true;
        entry.disabled = false;
      },
      () => {
        entry.checked = false;
        entry.disabled = false;
      },
    );
  }

  const root = createEl('div', 'settings-root');
  const foot = createEl('div', 'settings-v2-foot');
  const restore = createEl('button', 'banner-link set-restore', 'Restore defaults');
  restore.type = 'button';
  foot.appendChild(restore);
  root.append(form, foot);

  let saved = false;
  const close = showModal({
    title: 'Settings',
    message: root,
    buttons: [
      { label: 'Cancel' },
      {
        label: 'Save',
        kind: 'primary',
        onClick: () => {
          saved = true;
          applyTheme(updateSettings(normalizeSettings(work)));
          if (integration && !entry.disabled) {
            void host.setShellMenuEnabled(entry.checked).catch((failure: unknown) => {
              showModal({
                title: 'Right-click menu',
                message: errorText(failure) || 'Could not update the right-click menu integration.',
                buttons: [{ label: 'OK', kind: 'primary' }],
              });
            });
          }
        },
      },
    ],
    onClose: () => {
      if (!saved) applyTheme(before);
    },
  });
  root.closest('.modal')?.classList.add('settings-modal');
  restore.addEventListener('click', () => {
    saved = true;
    applyTheme(updateSettings({ ...defaultSettings }));
    close();
    openSettingsDialog(host);
  });
}
