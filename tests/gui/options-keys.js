// The Options tab's group of unread properties from the keyboard, in the real
// window: real Tab presses reach its head from the tab bar, Space opens it and
// shows its note and rows, Enter folds it and opens it again, and
// "aria-expanded" follows each time.
runCheck(async () => {
  await waitFor('the report', () => $('.insp .tab-bar'));
  $('.insp .tab[data-tab="x-options"]').click();
  await waitFor('the options answer', () => $('.opt') && !$('.opt-loading'), 90000);
  await waitFor('the unread group', () => $('.opt-unread .ov-group-head'));
  // Asked afresh each time, so that a drawing of the tab anew cannot leave the
  // check looking at elements no longer in the page.
  const group = () => $('.opt-unread');
  const head = () => $('.opt-unread .ov-group-head');
  const shows = () => {
    const body = $('.opt-unread .ov-changes');
    return !!body && body.getClientRects().length > 0 && body.offsetHeight > 0;
  };
  const state = () => `collapsed=${group().classList.contains('collapsed')} aria-expanded=${head().getAttribute('aria-expanded')} body shown=${shows()}`;
  const isOpen = (open) => group().classList.contains('collapsed') === !open && head().getAttribute('aria-expanded') === String(open) && shows() === open;
  // The caret turns over a moment: a screenshot waits until it has.
  const caretStill = () => waitFor('the caret to stop turning', () => $('.opt-unread .ov-caret').getAnimations().length === 0);
  await log('unread group: ' + text('.opt-unread .ov-group-title') + ' (' + text('.opt-unread .ov-group-count') + '), ' + state());
  if (!isOpen(false)) await fail('the group does not start folded: ' + state());
  const controlled = document.getElementById(head().getAttribute('aria-controls'));
  if (!controlled || !controlled.contains($('.opt-unread .opt-unread-note'))) await fail("the head's aria-controls does not name its body");

  // Tab from the Options tab itself until the focus lands on the group's head.
  $('.insp .tab[data-tab="x-options"]').focus();
  let presses = 0;
  while (document.activeElement !== head() && presses < 60) {
    const before = document.activeElement;
    await log('key Tab');
    presses += 1;
    if (!(await waitFor(`Tab press ${presses} to move the focus`, () => document.activeElement !== before))) throw 'focus did not move';
  }
  if (document.activeElement !== head()) throw `${presses} Tab presses never reached the group's head`;
  await log(`the head holds the focus after ${presses} Tab presses`);
  await caretStill();
  await shot('options-keys-focused');

  const pressAndWait = async (key, open) => {
    await log('key ' + key);
    if (!(await holdsWithin(() => isOpen(open), 30000))) await fail(`${key} did not ${open ? 'open' : 'fold'} the group: ${state()}`);
  };
  await pressAndWait('space', true);
  const note = text('.opt-unread .opt-unread-note') ?? '';
  const rows = $$('.opt-unread .opt-unread-row').map((r) => r.textContent);
  await log('open: ' + state() + '; rows ' + JSON.stringify(rows));
  if (!note.startsWith('These public properties have a default')) await fail('the note does not show: ' + note);
  if (!rows.some((r) => r.includes('ENABLETELEMETRY'))) await fail('no row for ENABLETELEMETRY');
  if (String(rows.length) !== text('.opt-unread .ov-group-count')) await fail('the count and the rows differ');
  if (!$('.opt-unread .opt-unread-row').getBoundingClientRect().height) await fail('the rows take no room');
  await caretStill();
  await shot('options-keys-open');
  await pressAndWait('Return', false);
  await pressAndWait('Return', true);
  if (document.activeElement !== head()) await fail('the head lost the focus');
  await log('options-keys checks done');
  await quit(0);
});
