// Transform compare on the corpus' MST over its MSI (dropped together): the
// table edits show in a box tall enough for their one row.
runCheck(async () => {
  if (!(await until(() => document.querySelector('.menubar'), 'no menu bar', 60000))) throw 'no page';
  window.__tarnsightHost.deliver('drag', JSON.stringify({ type: 'drop', paths: ['@MST@', '@MSI@'] }));
  if (!(await until(() => document.querySelector('.cmp.cmp-transform .cmp-body'), 'the transform comparison never showed', 60000))) throw 'no comparison';
  const head = [...document.querySelectorAll('.cmp-body .ov-toolbar')].find((h) => h.querySelector('h2')?.textContent === 'Table edits');
  await log('table edits: ' + (head ? head.textContent : 'no section'));
  if (!head || !head.textContent.includes('1 edit, as Windows Installer lists them')) await fail('the section does not count one edit');
  if (!(await until(() => document.querySelector('.cmp-edits .vt-row'), 'the edits table shows no row', 60000))) throw 'no row';
  const box = document.querySelector('.cmp-edits');
  box.scrollIntoView({ block: 'center' });
  await steady('the edits table', box);
  const rows = [...box.querySelectorAll('.vt-row')];
  const b = box.getBoundingClientRect();
  const visible = rows.filter((r) => {
    const q = r.getBoundingClientRect();
    return q.height > 20 && q.top >= b.top && q.bottom <= b.bottom;
  });
  await log(`edits box ${Math.round(b.height)} px; rows ${rows.length}, visible ${visible.length}: ${visible.map((r) => r.innerText.replace(/\s+/g, ' ')).join(' / ')}`);
  if (visible.length !== 1) await fail('the edits table does not show exactly one row');
  else if (!visible[0].textContent.includes('InstallShieldTempProp')) await fail('the visible row does not name InstallShieldTempProp');
  await shot('transform-edits');
  await quit(0);
});
