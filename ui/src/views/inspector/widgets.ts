// Small widgets the inspector defines for every view of the page.

import type { Certainty } from '../../model/report';
import { certaintyExplanations, certaintyLabels } from '../../vocab/vocab';
import { copyText } from '../../widgets/clipboard';
import { createEl, iconEl } from '../../widgets/dom';
import { icons } from '../../widgets/icons';

const FILTER_DELAY_MS = 120;
const COPIED_MS = 1500;

export function searchBar(
  placeholder: string,
  onChange: (text: string) => void,
  initial = '',
): HTMLElement {
  const bar = createEl('div', 'search-bar');
  bar.appendChild(iconEl(icons.search));
  const input = createEl('input', 'search-input');
  input.type = 'text';
  input.placeholder = placeholder;
  input.value = initial;
  let timer: ReturnType<typeof setTimeout> | null = null;
  input.addEventListener('input', () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      onChange(input.value);
    }, FILTER_DELAY_MS);
  });
  bar.appendChild(input);
  return bar;
}

export function certaintyChip(certainty: Certainty): HTMLElement {
  const chip = createEl('span', `cert ${certainty}`, certaintyLabels[certainty] ?? certainty);
  chip.title = certaintyExplanations[certainty] ?? '';
  return chip;
}

export function makeToggleable(el: HTMLElement, expanded: boolean): void {
  el.tabIndex = 0;
  el.setAttribute('role', 'button');
  el.setAttribute('aria-expanded', String(expanded));
  el.addEventListener('keydown', (event) => {
    if (event.target !== el || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    el.click();
  });
}

export function copyButton(
  label: string,
  text: () => string,
  className = 'tbtn',
): HTMLButtonElement {
  const button = createEl('button', className);
  button.type = 'button';
  const caption = createEl('span', '', label);
  button.append(iconEl(icons.copy), caption);
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    void copyText(text()).finally(() => {
      caption.textContent = 'Copied';
      setTimeout(() => (caption.textContent = label), COPIED_MS);
    });
  });
  return button;
}
