// Transform compare on the corpus' MST over its MSI (dropped together): the
// table edits show in a box tall enough for their one row.
(async () => {
  const post = (command, args) =>
    fetch('/__ipc/' + command, { method: 'POST', headers: { 'X-Tarnsight-IPC': '1', 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
  const log = (line) => post('e2e_log', { line });
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const until = async (test, what) => {
    for (let i = 0; i < 600; i++) {
      if (test()) return true;
      await sleep(100);
    }
    await log('FAIL ' + what);
    return false;
  };
  try {
    if (!(await until(() => document.querySelector('.menubar'), 'no menu bar'))) throw 'no page';
    window.__tarnsightHost.deliver('drag', JSON.stringify({ type: 'drop', paths: ['@MST@', '@MSI@'] }));
    if (!(await until(() => document.querySelector('.cmp.cmp-transform .cmp-body'), 'the transform comparison never showed'))) throw 'no comparison';
    const head = [...document.querySelectorAll('.cmp-body .ov-toolbar')].find((h) => h.querySelector('h2')?.textContent === 'Table edits');
    await log('table edits: ' + (head ? head.textContent : 'no section'));
    if (!head || !head.textContent.includes('1 edit, as Windows Installer lists them')) await log('FAIL the section does not count one edit');
    if (!(await until(() => document.querySelector('.cmp-edits .vt-row'), 'the edits table shows no row'))) throw 'no row';
    const box = document.querySelector('.cmp-edits');
    box.scrollIntoView({ block: 'center' });
    await sleep(300);
    const rows = [...box.querySelectorAll('.vt-row')];
    const b = box.getBoundingClientRect();
    const visible = rows.filter((r) => {
      const q = r.getBoundingClientRect();
      return q.height > 20 && q.top >= b.top && q.bottom <= b.bottom;
    });
    await log(`edits box ${Math.round(b.height)} px; rows ${rows.length}, visible ${visible.length}: ${visible.map((r) => r.innerText.replace(/\s+/g, ' ')).join(' / ')}`);
    if (visible.length !== 1) await log('FAIL the edits table does not show exactly one row');
    else if (!visible[0].textContent.includes('InstallShieldTempProp')) await log('FAIL the visible row does not name InstallShieldTempProp');
    await log('shot transform-edits');
    await sleep(1500);
    await post('e2e_quit', { code: 0 });
  } catch (e) {
    await log('FAIL exception ' + e);
    await post('e2e_quit', { code: 1 });
  }
})();
