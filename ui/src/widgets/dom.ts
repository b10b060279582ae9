// Small document-building helpers.

export function createEl<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className?: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

/** Makes an element act as a button: a Tab stop, a role, a name, Enter and Space clicking. */
export function makeButtonLike(el: HTMLElement, label?: string): void {
  el.tabIndex = 0;
  if (!el.hasAttribute('role')) el.setAttribute('role', 'button');
  if (label !== undefined) el.setAttribute('aria-label', label);
  el.addEventListener('keydown', (event) => {
    if (event.target !== el || event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      el.click();
    }
  });
}

/** An element built from one of the inline SVG drawings. */
export function iconEl(svg: string, className?: string): HTMLElement {
  const span = createEl('span', className);
  span.innerHTML = svg;
  return span;
}
