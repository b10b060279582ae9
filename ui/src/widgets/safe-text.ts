// Text from an inspected file is shown as it is, but never disguised: control
// characters and direction controls become visible tokens such as ⟨U+202E⟩.
// Preformatted text keeps its layout: there line feeds, CR LF pairs and tabs
// stay as they are, and every other hidden character is still a token.

const hiddenChars = '[\\u0000-\\u001f\\u007f-\\u009f\\u200e\\u200f\\u202a-\\u202e\\u2066-\\u2069]';
const hidden = new RegExp(hiddenChars, 'g');
const anyHidden = new RegExp(hiddenChars);
const hiddenInPre =
  /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]|\r(?!\n)/g;

function token(ch: string): string {
  return `⟨U+${ch.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}⟩`;
}

/** The text with every hidden character written as its token (for titles and tooltips). */
export function visibleText(text: string): string {
  return text.replace(hidden, token);
}

function fill(el: HTMLElement, text: string, pattern: RegExp): void {
  el.replaceChildren();
  let at = 0;
  for (const match of text.matchAll(pattern)) {
    const index = match.index ?? 0;
    if (index > at) el.append(text.slice(at, index));
    const span = document.createElement('span');
    span.className = 'ctl-token mono';
    span.textContent = token(match[0]);
    el.appendChild(span);
    at = index + match[0].length;
  }
  if (at < text.length) el.append(text.slice(at));
}

/** Fills an element with the text; tokens stand in mono spans of their own. */
export function setSafeText(el: HTMLElement, text: string): void {
  if (!anyHidden.test(text)) {
    el.textContent = text;
    return;
  }
  fill(el, text, hidden);
}

/** Fills a preformatted element: its lines and tabs stay, other hidden characters are tokens. */
export function setSafePreText(el: HTMLElement, text: string): void {
  fill(el, text, hiddenInPre);
}
