// Text from an inspected file is shown as it is, but never disguised: control
// characters and direction controls become visible tokens such as ⟨U+202E⟩.

const hiddenChars = '[\\u0000-\\u001f\\u007f-\\u009f\\u200e\\u200f\\u202a-\\u202e\\u2066-\\u2069]';
const hidden = new RegExp(hiddenChars, 'g');
const anyHidden = new RegExp(hiddenChars);

function token(ch: string): string {
  return `⟨U+${ch.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}⟩`;
}

/** The text with every hidden character written as its token (for titles and tooltips). */
export function visibleText(text: string): string {
  return text.replace(hidden, token);
}

/** Fills an element with the text; tokens stand in mono spans of their own. */
export function setSafeText(el: HTMLElement, text: string): void {
  if (!anyHidden.test(text)) {
    el.textContent = text;
    return;
  }
  el.replaceChildren();
  let at = 0;
  for (const match of text.matchAll(hidden)) {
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
