// Focus traps for dialogs: only the topmost trapping container holds Tab.

import { keyName } from './keys';

const stack: HTMLElement[] = [];

const focusableSelector =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [href], [tabindex]:not([tabindex="-1"])';

function focusablesIn(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(focusableSelector)).filter(
    (el) => el.closest('[hidden]') === null,
  );
}

/** Traps Tab inside the container; answers the release operation. */
export function trapFocus(container: HTMLElement): () => void {
  const previous = document.activeElement as HTMLElement | null;
  stack.push(container);
  const onKey = (event: KeyboardEvent) => {
    if (keyName(event) !== 'Tab' || stack[stack.length - 1] !== container) return;
    const items = focusablesIn(container);
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0]!;
    const last = items[items.length - 1]!;
    const current = document.activeElement;
    const outside = !(current instanceof Node) || !container.contains(current);
    if (event.shiftKey && (current === first || outside)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (current === last || outside)) {
      event.preventDefault();
      first.focus();
    }
  };
  document.addEventListener('keydown', onKey, true);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    document.removeEventListener('keydown', onKey, true);
    const at = stack.lastIndexOf(container);
    if (at >= 0) stack.splice(at, 1);
    if (previous && previous.isConnected) {
      try {
        previous.focus();
      } catch {
        // An element that no longer takes focus is left alone.
      }
    }
  };
}
