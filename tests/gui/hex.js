// The Hex tab over the sample installer (a PE with sections and an NSIS
// overlay) opened as the launch file: go-to, the section's RVA, find, a shot.
(async () => {
  const post = (command, args) =>
    fetch('/__ipc/' + command, { method: 'POST', headers: { 'X-Tarnsight-IPC': '1', 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
  const log = (line) => post('e2e_log', { line });
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const until = async (test, what) => {
    for (let i = 0; i < 300; i++) {
      if (test()) return true;
      await sleep(100);
    }
    await log('FAIL ' + what);
    return false;
  };
  const status = () => document.querySelector('.hex-status')?.textContent ?? '';
  const enter = (selector, text) => {
    const input = document.querySelector(selector);
    input.value = text;
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  };
  try {
    if (!(await until(() => document.querySelector('.tab[data-tab="x-hex"]'), 'the report never showed'))) throw 'no report';
    document.querySelector('.tab[data-tab="x-hex"]').click();
    if (!(await until(() => document.querySelector('.hex-row .hb:not(.pending)'), 'no bytes were read'))) throw 'no bytes';
    const first = [...document.querySelectorAll('.hex-row')][0].querySelectorAll('.hb');
    if (first[0].textContent !== '4D' || first[1].textContent !== '5A') await log('FAIL the file does not start with MZ');
    if (!status().includes('RVA n/a')) await log('FAIL offset 0 has an RVA: ' + status());
    // The first section with raw data: its first byte has the section's address.
    const sections = [...document.querySelectorAll('.hex-node-row')].map((r) => r.textContent);
    await log('structure: ' + sections.slice(0, 12).join(' | '));
    enter('.hex-goto:not(.hex-find)', '0x400');
    await until(() => status().startsWith('Offset 0x00000400'), 'go-to 0x400');
    await log('status at 0x400: ' + status());
    if (!/RVA 0x1000 /.test(status() + ' ')) await log('FAIL 0x400 is not RVA 0x1000: ' + status());
    enter('.hex-find', '/NullsoftInst');
    await until(() => /Sel 0x[0-9A-F]{8}–0x[0-9A-F]{8} \(12 bytes\)/.test(status()), 'find NullsoftInst');
    await log('found: ' + status());
    const selected = [...document.querySelectorAll('.hc.sel')].map((c) => c.textContent).join('');
    if (selected !== 'NullsoftInst') await log('FAIL the selection reads ' + selected);
    await sleep(300);
    await log('shot hex');
    await sleep(1500);
    await post('e2e_quit', { code: 0 });
  } catch (e) {
    await log('FAIL exception ' + e);
    await post('e2e_quit', { code: 1 });
  }
})();
