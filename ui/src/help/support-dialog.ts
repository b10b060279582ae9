// The Support dialog: the maker's web pages and a copy of the diagnostics.

import type { HostApi } from '../host/host-api';
import { copyText } from '../widgets/clipboard';
import { createEl, iconEl } from '../widgets/dom';
import { icons } from '../widgets/icons';
import { createOverlay, mountDialog } from '../widgets/modal';
import { openWebLink, webLinks } from './web-links';

export function showSupportDialog(host: HostApi): void {
  const overlay = createOverlay();
  const box = createEl('div', 'modal help-support');
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');
  box.append(
    createEl('div', 'modal-title', 'Support'),
    createEl('div', 'modal-body', 'Find answers, get help or tell us about a problem.'),
  );
  const links = createEl('div', 'support-links');
  for (const link of webLinks) {
    const b = createEl('button', 'support-link');
    b.type = 'button';
    const text = createEl('span', 'support-link-text');
    text.append(
      createEl('span', 'support-link-label', link.label),
      createEl('span', 'support-link-desc', link.description || link.url),
    );
    b.append(
      iconEl(icons.globe, 'support-link-icon'),
      text,
      iconEl(icons.chevron, 'support-link-go'),
    );
    b.addEventListener('click', () => void openWebLink(host, link.url));
    links.appendChild(b);
  }
  box.appendChild(links);
  const actions = createEl('div', 'modal-actions');
  const copy = createEl('button', 'modal-btn', 'Copy diagnostics');
  copy.type = 'button';
  copy.title =
    'Copies the version, Windows version and recent log lines, to paste into a support email';
  copy.addEventListener('click', () => {
    void host
      .diagnostics()
      .then((text) => copyText(text))
      .then(
        (ok) => (copy.textContent = ok ? 'Copied' : "Couldn't copy"),
        () => (copy.textContent = "Couldn't copy"),
      );
  });
  const closeButton = createEl('button', 'modal-btn primary', 'Close');
  closeButton.type = 'button';
  actions.append(copy, closeButton);
  box.appendChild(actions);
  const close = mountDialog(overlay, box);
  closeButton.addEventListener('click', close);
  closeButton.focus();
}
