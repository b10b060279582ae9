// Printing a whole HTML document through a hidden about:blank frame, which
// the window's policy allows; the frame goes when printing ends, or after
// 60 s at the latest.

const REMOVE_AFTER_MS = 60_000;

export function printHtml(html: string): void {
  const frame = document.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  Object.assign(frame.style, {
    position: 'fixed',
    right: '0',
    bottom: '0',
    width: '0',
    height: '0',
    border: '0',
  });
  document.body.appendChild(frame);
  const win = frame.contentWindow;
  const doc = win?.document;
  if (!win || !doc) {
    frame.remove();
    return;
  }
  doc.open();
  doc.write(html);
  doc.close();
  const remove = () => frame.remove();
  win.addEventListener('afterprint', remove);
  setTimeout(remove, REMOVE_AFTER_MS);
  win.focus();
  win.print();
}
