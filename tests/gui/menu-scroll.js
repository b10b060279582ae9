// A context menu taller than the window: with 40 tabs open, the inspector's
// "Compare with…" menu lists the other 39 and "Choose a file…" at its foot.
// Wheel turns over the menu (real X wheel events) scroll it to that entry and
// leave it open, and so do the arrow keys, which keep the highlighted entry in
// view (sent to the page: X key events move the window's focus, which closes
// any menu), even with the pointer resting over the menu; a wheel turn outside
// the menu closes it.
runCheck(async () => {
  const kits = Array.from({ length: 40 }, (_, i) => `@WORK@/kit-${String(i + 1).padStart(2, '0')}.exe`);
  await waitFor('the shell', () => $('.app-shell'));
  window.__tarnsightHost.deliver('drag', JSON.stringify({ type: 'drop', paths: kits, folders: [] }));
  await waitFor('40 tabs', () => $$('.session-tab').length === 40, 60000);
  const menu = () => $('.context-menu');
  const items = () => $$('.context-menu .menu-item');
  const last = () => items().at(-1);
  // Shown within the menu's own box, which lies within the window.
  const inView = (el) => {
    const r = el.getBoundingClientRect();
    const box = menu().getBoundingClientRect();
    return r.top >= box.top - 1 && r.bottom <= box.bottom + 1 && box.bottom <= innerHeight;
  };
  const openMenu = async () => {
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    $('.session-host .insp-compare').click();
    return menu() && items().length === 40;
  };
  // Every other tab's report must be in before the menu lists all 39.
  await waitFor('a menu of 39 reports and Choose a file…', () => $('.session-host .insp-compare') && openMenu(), 120000);
  if (last().textContent !== 'Choose a file…') await fail('the last entry reads ' + last().textContent);
  const m = menu();
  await log(`menu: ${items().length} entries, ${m.clientHeight} of ${m.scrollHeight} px shown in a ${innerHeight} px window`);
  if (m.scrollHeight <= m.clientHeight) await fail('the menu is not taller than the room it has');
  if (inView(last())) await fail('Choose a file… is in view before any scrolling');

  // Wheel turns over the menu.
  const box = m.getBoundingClientRect();
  await log(`wheel ${Math.round(box.left + box.width / 2)} ${Math.round(box.top + box.height / 2)} 30`);
  await waitFor('the wheel to scroll the menu to Choose a file…', () => menu() === m && inView(last()));
  if (menu() !== m) await fail('the wheel closed the menu');
  // WebKitGTK scrolls smoothly: the shot waits for the menu to stop moving.
  await steady('the menu', last());
  await log(`menu scrolled to ${m.scrollTop} of ${m.scrollHeight - m.clientHeight} px`);
  await shot('menu-scroll-wheel');

  // The arrow keys, from the top: Up takes the last entry and brings it into view.
  await waitFor('the menu opened again', openMenu);
  const keyed = menu();
  keyed.scrollTop = 0;
  await waitFor('the menu at its top', () => keyed.scrollTop === 0 && !inView(last()));
  const press = (key) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  press('ArrowUp');
  await waitFor('Up to highlight Choose a file… in view', () =>
    menu() === keyed && last().classList.contains('active') && inView(last()));
  press('ArrowDown');
  await waitFor('Down to wrap to the first entry in view', () =>
    menu() === keyed && items()[0].classList.contains('active') && inView(items()[0]));
  press('ArrowUp');
  await waitFor('Up again to highlight Choose a file… in view', () =>
    menu() === keyed && last().classList.contains('active') && inView(last()));
  await steady('the menu', last());
  // The pointer still rests over the menu since the wheel turns: the rows the
  // keys scrolled under it do not take the highlight.
  if (!last().classList.contains('active')) await fail('the resting pointer took the highlight from Choose a file…');
  await shot('menu-scroll-keys');
  // Taking a shot may take the window's focus, which closes a menu.
  await log(`after the shot the menu is ${menu() === keyed ? 'open' : 'closed'}`);
  if (menu() !== keyed) await waitFor('the menu opened again', openMenu);

  // A wheel turn outside the menu, over the report, closes it.
  const body = $('.session-host .insp-body').getBoundingClientRect();
  const outsideX = Math.round(Math.min(box.left, body.right) - 60 > body.left ? box.left - 60 : body.right - 20);
  if (!menu()) await fail('no menu open before the wheel turn outside it');
  await log(`wheel ${outsideX} ${Math.round(body.top + 80)} 3`);
  await waitFor('a wheel turn outside the menu to close it', () => !menu());
  await log('menu-scroll checks done');
  await quit(0);
});
