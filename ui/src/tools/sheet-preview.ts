// Draws a review sheet into an element's shadow root. The document is parsed
// inertly and copied through an allow-list: only the sheet's own element names
// survive, with their class (and a cell's colspan); scripts, event handlers,
// links and images are dropped with everything inside them.

import { SHEET_PREVIEW_TAGS } from './review-sheet';

const allowed: ReadonlySet<string> = new Set(SHEET_PREVIEW_TAGS);

function copyNode(node: Node, into: Node): void {
  if (node.nodeType === Node.TEXT_NODE) {
    into.appendChild(document.createTextNode(node.textContent ?? ''));
    return;
  }
  if (node.nodeType !== Node.ELEMENT_NODE) return;
  const source = node as Element;
  const name = source.localName.toLowerCase();
  if (!allowed.has(name)) return;
  const copy = document.createElement(name);
  const cls = source.getAttribute('class');
  if (cls !== null) copy.setAttribute('class', cls);
  if (name === 'td') {
    const span = source.getAttribute('colspan');
    if (span !== null) copy.setAttribute('colspan', span);
  }
  for (const child of Array.from(source.childNodes)) copyNode(child, copy);
  into.appendChild(copy);
}

export function renderSheetPreview(host: HTMLElement, html: string): void {
  const root = host.shadowRoot ?? host.attachShadow({ mode: 'open' });
  const parsed = new DOMParser().parseFromString(html, 'text/html');
  const content = document.createDocumentFragment();
  for (const style of Array.from(parsed.head.querySelectorAll('style'))) {
    content.appendChild(document.createElement('style')).textContent = style.textContent;
  }
  const page = document.createElement('div');
  page.className = 'sheet-page';
  for (const child of Array.from(parsed.body.childNodes)) copyNode(child, page);
  content.appendChild(page);
  root.replaceChildren(content);
}
