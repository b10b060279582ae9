// One page-wide tooltip that shows the whole text of a cell cut short by an
// ellipsis or a line clamp, with its length and a Copy button.

import { copyText } from './clipboard';

const SHOW_MS = 300;
const HIDE_MS = 120;
const FLASH_MS = 1200;
const LONG_TEXT = 80;

const installed = new WeakSet<Document>();

function qualifies(el: HTMLElement): boolean {
  const style = getComputedStyle(el);
  const clamp = style.getPropertyValue('-webkit-line-clamp');
  const cut =
    (style.textOverflow === 'ellipsis' && el.scrollWidth - el.clientWidth > 1) ||
    (clamp !== '' && clamp !== 'none' && el.scrollHeight - el.clientHeight > 1);
  return cut && (el.textContent ?? '').trim() !== '';
}

export function installOverflowTooltip(doc: Document = document): void {
  if (installed.has(doc)) return;
  installed.add(doc);
  const win = doc.defaultView ?? window;
  let tip: HTMLElement | null = null;
  let anchor: HTMLElement | null = null;
  let titled: { el: HTMLElement; title: string } | null = null;
  let pending: HTMLElement | null = null;
  let showTimer: ReturnType<typeof setTimeout> | null = null;
  let hideTimer: ReturnType<typeof setTimeout> | null = null;
  // While a tip shows: when its cell leaves the page (another tab shown, a
  // list drawn again), the tip goes with it.
  const watch =
    typeof MutationObserver === 'undefined'
      ? null
      : new MutationObserver(() => {
          if (anchor && !anchor.isConnected) hideNow();
        });

  const clearShow = () => {
    if (showTimer !== null) clearTimeout(showTimer);
    showTimer = null;
    pending = null;
  };
  const clearHide = () => {
    if (hideTimer !== null) clearTimeout(hideTimer);
    hideTimer = null;
  };
  const hideNow = () => {
    clearShow();
    clearHide();
    watch?.disconnect();
    tip?.remove();
    tip = null;
    if (titled) titled.el.setAttribute('title', titled.title);
    titled = null;
    anchor = null;
  };
  const hideSoon = () => {
    clearHide();
    hideTimer = setTimeout(hideNow, HIDE_MS);
  };

  const candidateOf = (target: EventTarget | null): HTMLElement | null => {
    let el = target instanceof Element ? target : null;
    if (el && el.closest('.ovf-tip')) return null;
    for (let i = 0; el && i < 4 && el !== doc.body; i += 1, el = el.parentElement) {
      if (el instanceof HTMLElement && qualifies(el)) return el;
    }
    return null;
  };

  const show = (el: HTMLElement) => {
    hideNow();
    if (!el.isConnected) return;
    const text = el.textContent ?? '';
    const owner = el.closest<HTMLElement>('[title]');
    let note = '';
    if (owner) {
      const title = owner.getAttribute('title') ?? '';
      titled = { el: owner, title };
      owner.removeAttribute('title');
      if (owner === el && title.trim() !== '' && title !== text) note = title;
    }
    const inline = text.length < LONG_TEXT && !/[\r\n]/.test(text) && note === '';
    const box = doc.createElement('div');
    box.className = inline ? 'ovf-tip ovf-inline' : 'ovf-tip';
    box.setAttribute('role', 'tooltip');
    const style = getComputedStyle(el);
    const body = doc.createElement('div');
    body.className = 'ovf-text';
    body.textContent = text;
    body.style.fontFamily = style.fontFamily;
    body.style.fontSize = style.fontSize;
    body.style.fontWeight = style.fontWeight;
    box.appendChild(body);
    if (note) {
      const n = doc.createElement('div');
      n.className = 'ovf-note';
      n.textContent = note;
      box.appendChild(n);
    }
    const bar = doc.createElement('div');
    bar.className = 'ovf-bar';
    if (text.length >= LONG_TEXT) {
      const count = doc.createElement('span');
      count.textContent = `${text.length.toLocaleString()} characters`;
      bar.appendChild(count);
    }
    const copy = doc.createElement('button');
    copy.type = 'button';
    copy.className = 'ovf-copy';
    copy.textContent = 'Copy';
    copy.addEventListener('click', (event) => {
      event.stopPropagation();
      void copyText(text).then((ok) => {
        copy.textContent = ok ? 'Copied' : 'Copy failed';
        setTimeout(() => (copy.textContent = 'Copy'), FLASH_MS);
      });
    });
    bar.appendChild(copy);
    box.appendChild(bar);
    box.addEventListener('mouseenter', clearHide);
    box.addEventListener('mouseleave', hideSoon);
    box.addEventListener('click', (event) => {
      if ((win.getSelection()?.toString() ?? '') !== '') return;
      const target = anchor;
      hideNow();
      if (event.target !== copy) target?.click();
    });
    const rect = el.getBoundingClientRect();
    const maxWidth = Math.min(760, win.innerWidth - 16);
    box.style.maxWidth = `${maxWidth}px`;
    box.style.minWidth = `${Math.min(maxWidth, rect.width + 16)}px`;
    box.style.left = '0px';
    box.style.top = '0px';
    doc.body.appendChild(box);
    const own = box.getBoundingClientRect();
    box.style.left = `${Math.max(8, Math.min(rect.left - 8, win.innerWidth - 8 - own.width))}px`;
    box.style.top = `${Math.max(8, Math.min(rect.top - 5, win.innerHeight - 8 - own.height))}px`;
    tip = box;
    anchor = el;
    watch?.observe(doc.body, { childList: true, subtree: true });
  };

  doc.addEventListener('mouseover', (event) => {
    const target = event.target;
    if (target instanceof Element && target.closest('.ovf-tip')) return;
    const candidate = candidateOf(target);
    if (candidate !== null && candidate === anchor) {
      clearHide();
      return;
    }
    if (candidate !== null && candidate === pending) return;
    clearShow();
    if (tip) hideSoon();
    if (candidate) {
      pending = candidate;
      showTimer = setTimeout(() => {
        const el = pending;
        clearShow();
        if (el) show(el);
      }, SHOW_MS);
    }
  });
  doc.addEventListener('mouseout', (event) => {
    const to = event.relatedTarget instanceof Node ? event.relatedTarget : null;
    if (pending && !(to && pending.contains(to))) clearShow();
    if (tip && !(to && (anchor?.contains(to) || tip.contains(to)))) hideSoon();
  });
  doc.addEventListener(
    'scroll',
    (event) => {
      if (tip && event.target instanceof Node && tip.contains(event.target)) return;
      hideNow();
    },
    true,
  );
  doc.addEventListener(
    'mousedown',
    (event) => {
      if (tip && event.target instanceof Node && tip.contains(event.target)) return;
      hideNow();
    },
    true,
  );
  doc.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') hideNow();
  });
  win.addEventListener('resize', hideNow);
  win.addEventListener('blur', hideNow);
}
