// The Settings dialog opened by Ctrl+, as real keys: a real mouse click at
// the middle of each check box toggles it (a scroll bar drawn over the form
// must not take the click).
runCheck(async () => {
  if (!(await until(() => document.querySelector('.menubar'), 'no menu bar'))) throw 'no page';
  await log('key ctrl+comma');
  if (!(await until(() => document.querySelector('.settings-v2'), 'Ctrl+, opened no Settings dialog'))) throw 'no dialog';
  const form = document.querySelector('.settings-v2');
  if (form.scrollHeight <= form.clientHeight) await fail('the form does not scroll, so no scroll bar is tested');
  const boxes = [...form.querySelectorAll('.set-check')];
  await until(() => boxes.every((b) => !b.disabled), 'the check boxes stay disabled');
  for (const box of boxes.reverse()) {
    const label = box.closest('.set-row').querySelector('.set-label').textContent;
    box.scrollIntoView({ block: 'center' });
    await steady(`the "${label}" box`, box);
    const before = box.checked;
    const r = box.getBoundingClientRect();
    await log(`click ${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`);
    if (!(await until(() => box.checked !== before, `a click at the middle of "${label}" did not toggle it`))) continue;
    await log(`toggled: ${label} (right edge ${Math.round(form.getBoundingClientRect().right - r.right)} px inside the form)`);
  }
  await shot('settings');
  await quit(0);
});
