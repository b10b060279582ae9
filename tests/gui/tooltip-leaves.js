// The page side of tooltip-leaves.sh: the pointer rests on "Step in" until its
// tooltip shows; Step in is then pressed from the keyboard, and the driver
// checks that the tooltip left with the button.
runCheck(async () => {
  await waitFor('the report', () => $('.tab[data-tab="x-embedded"]'), 60000);
  $('.tab[data-tab="x-embedded"]').click();
  await waitFor('a Step in button', () => $('.pl-step'));
  const step = $('.pl-step');
  const r = step.getBoundingClientRect();
  await ask(`hover ${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`, 'tooltip-shown');
  // Enter on the focused button: a click without any pointer event.
  step.focus();
  step.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  step.click();
  await waitFor('the payload tab', () => $$('.session-tab').length === 2 && $('.session-host .insp-path'), 60000);
  await ask('stepped in', 'looked');
  await log('tooltip-leaves checks done');
  await quit(0);
});
