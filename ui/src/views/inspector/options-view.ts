// The Options tab: what each public property (MSI) or wizard choice (Inno
// Setup) does, with a command line built from the values the user picks.
// The back end is asked once per view; every visit draws from that answer.

import type { HostApi } from '../../host/host-api';
import {
  list,
  type OptionEffect,
  type OptionsMap,
  type PropertyOption,
  type Report,
} from '../../model/report';
import { choiceLabel, innoCommand, isQuietEffect, msiCommand } from '../../report/lists';
import { transformPaths } from '../../vocab/vocab';
import { copyText } from '../../widgets/clipboard';
import { collapsibleGroup } from '../../widgets/collapsible-group';
import { createEl, iconEl } from '../../widgets/dom';
import { icons } from '../../widgets/icons';
import { setSafeText } from '../../widgets/safe-text';
import { certaintyChip } from './widgets';

const COPY_FLASH_MS = 1400;

const INTRO_INNO =
  "Each task and component of the setup wizard, and the lines that choosing it turns on or off. Read from the setup's own entries; nothing is installed or run.";
const INTRO_MSI =
  "Each property the package reads, and what each value does on a silent install. Worked out by analysing the package again with the value set, as on msiexec's command line, and comparing. Nothing is installed or run.";
const SECURE_TIP =
  "Listed in SecureCustomProperties: it reaches the elevated part of a per-user or managed install. Under Intune's System context every property does.";
const UNREAD_NOTE =
  'These public properties have a default, but no condition, setter or dialog in the package reads them. Setting them does nothing that can be seen, though a custom action could still read one.';

/** The summary line of an answer. */
export function optionsSummary(map: OptionsMap, inno: boolean): string {
  const properties = list(map.properties);
  const n = properties.length;
  if (map.note && n === 0) return '';
  if (inno) return `${n} wizard choice${n === 1 ? '' : 's'}`;
  return `${n} propert${n === 1 ? 'y' : 'ies'} · ${map.runs} what-if analyses in ${(map.millis / 1000).toFixed(1)} s`;
}

/** An answer with its lists present (the back end leaves empty lists out). */
function mapOf(map: OptionsMap): OptionsMap {
  return {
    ...map,
    properties: list(map.properties).map((p) => ({
      ...p,
      usedIn: list(p.usedIn),
      effects: list(p.effects).map((e) => ({
        ...e,
        values: list(e.values),
        turnsOff: list(e.turnsOff),
        turnsOn: list(e.turnsOn),
        changes: list(e.changes),
      })),
    })),
    unread: list(map.unread),
    notTried: list(map.notTried),
  };
}

export class OptionsView {
  private map: Promise<OptionsMap> | null = null;
  readonly chosen = new Map<string, string>();
  loaded: PropertyOption[] = [];
  private builder: HTMLElement | null = null;
  private root: HTMLElement | null = null;
  private command: HTMLElement | null = null;
  private reset: HTMLElement | null = null;
  private readonly inno: boolean;

  constructor(
    readonly host: HostApi,
    readonly report: Report,
    readonly path: string,
  ) {
    this.inno = report.kind.id === 'inno';
  }

  key(option: PropertyOption): string {
    return option.group ? `${option.group}:${option.name}` : option.name;
  }

  base(): string {
    const silent = list(this.report.commands).find((c) => c.label.startsWith('Silent install'));
    if (silent && silent.command) return silent.command;
    return `msiexec /i "${this.report.file.name}" /qn /norestart`;
  }

  render(container: HTMLElement): void {
    const root = createEl('div', 'ov opt');
    const toolbar = createEl('div', 'ov-toolbar');
    const summary = createEl('span', 'ov-summary', 'Working out what each property does…');
    toolbar.append(createEl('h2', '', 'Options'), summary);
    const content = createEl('div', 'opt-content');
    const loading = createEl('div', 'loading opt-loading');
    loading.appendChild(createEl('div', 'spinner'));
    content.appendChild(loading);
    root.append(toolbar, createEl('p', 'opt-intro', this.inno ? INTRO_INNO : INTRO_MSI), content);
    container.replaceChildren(root);
    this.root = root;
    this.builder = null;
    if (!this.map)
      this.map = this.host.optionsMap(this.path, transformPaths(this.report)).then(mapOf);
    this.map.then(
      (answer) => {
        if (!root.isConnected || this.root !== root) return;
        this.loaded = answer.properties;
        summary.textContent = optionsSummary(answer, this.inno);
        content.replaceChildren(...this.renderMap(answer));
        this.syncChoices();
      },
      (failure: unknown) => {
        if (!root.isConnected || this.root !== root) return;
        summary.textContent = '';
        content.replaceChildren(
          createEl('div', 'ov-empty', `Couldn't work out the options: ${String(failure)}`),
        );
      },
    );
  }

  renderMap(answer: OptionsMap): HTMLElement[] {
    const out: HTMLElement[] = [];
    const properties = answer.properties;
    if (answer.note && properties.length === 0) {
      const note = createEl('div', 'ov-empty');
      setSafeText(note, answer.note);
      return [note];
    }
    out.push(this.renderBuilder());
    if (this.inno && answer.note) {
      const note = createEl('div', 'ov-hidden opt-note');
      setSafeText(note, answer.note);
      out.push(note);
    }
    if (properties.length === 0) {
      out.push(
        createEl(
          'div',
          'ov-empty',
          "The package reads no public property in its conditions, so there's nothing to set on the command line.",
        ),
      );
    }
    for (const option of properties) out.push(this.renderProperty(option));
    if (answer.notTried.length > 0) {
      const line = createEl('div', 'ov-hidden');
      setSafeText(line, `Not tried (too many values): ${answer.notTried.join(', ')}`);
      out.push(line);
    }
    if (answer.unread.length > 0) {
      const { group, body } = collapsibleGroup({
        group: 'ov-group',
        head: 'ov-group-head',
        caret: 'ov-caret',
        body: 'ov-changes',
        title: [
          createEl('span', 'ov-group-title', 'Not read by anything visible'),
          createEl('span', 'ov-group-count', String(answer.unread.length)),
        ],
        open: false,
      });
      group.classList.add('opt-unread');
      body.appendChild(createEl('div', 'opt-unread-note', UNREAD_NOTE));
      for (const entry of answer.unread) {
        const row = createEl('div', 'opt-unread-row');
        const name = createEl('span', 'opt-name');
        setSafeText(name, entry.name);
        const def = createEl('span', 'opt-default');
        setSafeText(
          def,
          entry.default !== undefined && entry.default !== null
            ? `default ${entry.default}`
            : 'no default',
        );
        row.append(name, def);
        body.appendChild(row);
      }
      out.push(group);
    }
    return out;
  }

  renderBuilder(): HTMLElement {
    const block = createEl('div', 'opt-builder');
    block.appendChild(createEl('div', 'opt-builder-label', 'Install command'));
    const row = createEl('div', 'opt-builder-row');
    const command = createEl('code', 'opt-command');
    const copy = createEl('button', 'tbtn opt-copy');
    copy.type = 'button';
    const caption = createEl('span', '', 'Copy');
    copy.append(iconEl(icons.copy), caption);
    let timer: ReturnType<typeof setTimeout> | null = null;
    copy.addEventListener('click', () => {
      void copyText(command.textContent ?? '').then((ok) => {
        caption.textContent = ok ? 'Copied' : 'Copy failed';
        if (timer !== null) clearTimeout(timer);
        timer = setTimeout(() => {
          timer = null;
          caption.textContent = 'Copy';
        }, COPY_FLASH_MS);
      });
    });
    row.append(command, copy);
    const reset = createEl('button', 'banner-link opt-reset', 'Back to the defaults');
    reset.type = 'button';
    reset.addEventListener('click', () => {
      this.chosen.clear();
      this.syncChoices();
    });
    block.append(row, reset);
    this.builder = block;
    this.command = command;
    this.reset = reset;
    return block;
  }

  syncCommand(): void {
    if (!this.command || !this.reset) return;
    const text = this.inno
      ? innoCommand(this.base(), this.loaded, this.chosen)
      : msiCommand(this.base(), this.chosen.entries());
    setSafeText(this.command, text);
    this.reset.style.visibility = this.chosen.size > 0 ? 'visible' : 'hidden';
  }

  syncChoices(): void {
    const scope = this.root ?? this.builder;
    if (scope) {
      for (const button of scope.querySelectorAll<HTMLElement>('.opt-use')) {
        const key = button.dataset['prop'] ?? '';
        const value = button.dataset['value'];
        const choice = this.chosen.get(key);
        const on = choice === undefined ? value === undefined : choice === value;
        button.classList.toggle('on', on);
        button.setAttribute('aria-pressed', String(on));
      }
    }
    this.syncCommand();
  }

  useButton(option: PropertyOption, value?: string): HTMLButtonElement {
    const key = this.key(option);
    const button = createEl('button', 'opt-use', value === undefined ? 'Default' : 'Use');
    button.type = 'button';
    button.dataset['prop'] = key;
    if (value !== undefined) button.dataset['value'] = value;
    const label = value === undefined ? '' : choiceLabel(option, value);
    button.title =
      value === undefined
        ? 'Leave it as the setup has it'
        : option.group
          ? `Make it ${label} in the command`
          : `Add ${option.name}=${label} to the command`;
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      if (value === undefined) this.chosen.delete(key);
      else this.chosen.set(key, value);
      this.syncChoices();
    });
    return button;
  }

  renderProperty(option: PropertyOption): HTMLElement {
    const quiet = option.effects.every(isQuietEffect);
    const block = createEl('div', quiet ? 'opt-prop quiet' : 'opt-prop');
    block.dataset['prop'] = option.name;
    if (option.group) block.dataset['group'] = option.group;
    const top = createEl('div', 'opt-prop-top');
    if (option.group)
      top.appendChild(
        createEl('span', 'tag opt-kind', option.group === 'task' ? 'Task' : 'Component'),
      );
    const name = createEl('span', 'opt-name');
    setSafeText(name, option.name);
    top.appendChild(name);
    const def = createEl('span', 'tag');
    setSafeText(def, option.default ? `default ${option.default}` : 'not set by default');
    top.appendChild(def);
    if (option.secure) {
      const secure = createEl('span', 'tag opt-secure', 'secure');
      secure.title = SECURE_TIP;
      top.appendChild(secure);
    }
    block.appendChild(top);

    const parts: string[] = [];
    if (option.setBy) {
      parts.push(
        option.group
          ? `In the wizard: ${option.setBy.replace(/^wizard (checkbox|component) /, '')}`
          : `Set in the setup dialogs by a ${option.setBy}`,
      );
    }
    parts.push(`Read in: ${option.usedIn.join('; ')}`);
    const meta = createEl('div', 'opt-meta');
    setSafeText(meta, `${parts.join('. ')}.`);
    block.appendChild(meta);

    if (option.truthOnly) {
      block.appendChild(
        createEl(
          'div',
          'opt-truth',
          `Only tested as set or not: any value other than empty, 0 included, counts as set${option.default ? ', the same as the default' : ''}.`,
        ),
      );
    }

    const effects = createEl('div', 'opt-effects');
    const first = createEl('div', 'opt-effect default');
    const values = createEl('span', 'opt-values');
    setSafeText(
      values,
      option.group
        ? (option.default ?? '')
        : option.default
          ? choiceLabel(option, option.default)
          : 'not set',
    );
    first.append(
      this.useButton(option),
      values,
      createEl('span', 'opt-summary', 'The package as it comes'),
    );
    effects.appendChild(first);
    for (const effect of option.effects) effects.appendChild(this.renderEffect(option, effect));
    block.appendChild(effects);
    return block;
  }

  renderEffect(option: PropertyOption, effect: OptionEffect): HTMLElement {
    const classes = ['opt-effect'];
    if (isQuietEffect(effect)) classes.push('quiet');
    if (effect.blocksInstall) classes.push('blocks');
    const row = createEl('div', classes.join(' '));
    const firstValue = effect.values[0];
    row.appendChild(
      firstValue !== undefined
        ? this.useButton(option, firstValue)
        : createEl('span', 'opt-use-place'),
    );
    const values = createEl('span', 'opt-values');
    effect.values.forEach((value, i) => {
      if (i > 0) values.append(', ');
      const code = createEl('code');
      setSafeText(code, choiceLabel(option, value));
      values.appendChild(code);
    });
    const summary = createEl('span', 'opt-summary');
    setSafeText(summary, effect.summary);
    row.append(values, summary, certaintyChip(effect.certainty));

    const lines: HTMLElement[] = [];
    const changeLine = (word: string, summaryText: string, target?: string | null) => {
      const line = createEl('div', 'opt-line');
      line.appendChild(createEl('b', `opt-tag ${word.toLowerCase()}`, word));
      const text = createEl('span');
      setSafeText(text, summaryText);
      line.append(' ', text);
      if (target) {
        const t = createEl('span', 'opt-target');
        setSafeText(t, target);
        line.append(' ', t);
      }
      lines.push(line);
    };
    for (const change of effect.turnsOff) changeLine('Off', change.summary, change.target);
    for (const change of effect.turnsOn) changeLine('On', change.summary, change.target);
    for (const diff of effect.changes) {
      if (diff.new) changeLine('Changes', diff.new.summary, diff.new.target);
    }
    for (const name of list(effect.componentsOff)) {
      const line = createEl('div', 'opt-line comp');
      setSafeText(line, `Component ${name}: off`);
      lines.push(line);
    }
    for (const name of list(effect.componentsOn)) {
      const line = createEl('div', 'opt-line comp');
      setSafeText(line, `Component ${name}: on`);
      lines.push(line);
    }
    if (lines.length > 0) {
      row.classList.add('has-detail');
      const detail = createEl('div', 'opt-detail');
      detail.append(...lines);
      row.appendChild(detail);
      row.addEventListener('click', () => row.classList.toggle('open'));
    }
    return row;
  }
}
