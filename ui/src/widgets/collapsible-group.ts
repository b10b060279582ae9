// A group whose head folds its body away: the Overview's change groups, the
// comparison's line groups, the Options tab's unread properties and the help
// tree's sections. The group carries "collapsed" while folded; the head is a
// Tab stop that Enter and Space toggle, says whether the body shows in
// "aria-expanded" and names the body in "aria-controls". Each view keeps its
// own class names; the head, caret and body also carry the "collapsible-"
// ones that styles/widgets.css lays out, folds and turns.

import { createEl, iconEl, makeButtonLike } from './dom';
import { icons } from './icons';

export interface CollapsibleGroupParts {
  /** Classes of the group, e.g. "ov-group notable"; "collapsed" is added while folded. */
  group: string;
  head: string;
  caret: string;
  body: string;
  /** What follows the caret in the head. */
  title: (Node | string)[];
  open: boolean;
  /** A real button for heads among other buttons (the help tree); otherwise a div acting as one. */
  headTag?: 'button' | 'div';
}

export interface CollapsibleGroup {
  group: HTMLElement;
  head: HTMLElement;
  body: HTMLElement;
}

let bodies = 0;

export function collapsibleGroup(parts: CollapsibleGroupParts): CollapsibleGroup {
  const group = createEl('div', parts.group);
  const body = createEl('div', `${parts.body} collapsible-body`);
  bodies += 1;
  body.id = `collapsible-body-${bodies}`;
  let head: HTMLElement;
  if (parts.headTag === 'button') {
    const button = createEl('button', `${parts.head} collapsible-head`);
    button.type = 'button';
    head = button;
  } else {
    head = createEl('div', `${parts.head} collapsible-head`);
    makeButtonLike(head);
  }
  head.setAttribute('aria-controls', body.id);
  head.append(iconEl(icons.chevron, `${parts.caret} collapsible-caret`), ...parts.title);
  head.addEventListener('click', () => setGroupOpen(group, group.classList.contains('collapsed')));
  group.append(head, body);
  setGroupOpen(group, parts.open);
  return { group, head, body };
}

/** Opens or folds a group `collapsibleGroup` built. */
export function setGroupOpen(group: HTMLElement, open: boolean): void {
  group.classList.toggle('collapsed', !open);
  group.querySelector(':scope > [aria-controls]')?.setAttribute('aria-expanded', String(open));
}
