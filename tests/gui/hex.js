// The Hex tab over the sample installer (a PE with sections and an NSIS
// overlay) opened as the launch file: go-to, the section's RVA, find, a shot.
runCheck(async () => {
  const status = () => document.querySelector('.hex-status')?.textContent ?? '';
  const enter = (selector, value) => {
    const input = document.querySelector(selector);
    input.value = value;
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  };
  if (!(await until(() => document.querySelector('.tab[data-tab="x-hex"]'), 'the report never showed'))) throw 'no report';
  document.querySelector('.tab[data-tab="x-hex"]').click();
  if (!(await until(() => document.querySelector('.hex-row .hb:not(.pending)'), 'no bytes were read'))) throw 'no bytes';
  const first = [...document.querySelectorAll('.hex-row')][0].querySelectorAll('.hb');
  if (first[0].textContent !== '4D' || first[1].textContent !== '5A') await fail('the file does not start with MZ');
  if (!status().includes('RVA n/a')) await fail('offset 0 has an RVA: ' + status());
  // The first section with raw data: its first byte has the section's address.
  const sections = [...document.querySelectorAll('.hex-node-row')].map((r) => r.textContent);
  await log('structure: ' + sections.slice(0, 12).join(' | '));
  enter('.hex-goto:not(.hex-find)', '0x400');
  await until(() => status().startsWith('Offset 0x00000400'), 'go-to 0x400');
  await log('status at 0x400: ' + status());
  if (!/RVA 0x1000 /.test(status() + ' ')) await fail('0x400 is not RVA 0x1000: ' + status());
  enter('.hex-find', '/NullsoftInst');
  await until(() => /Sel 0x[0-9A-F]{8}–0x[0-9A-F]{8} \(12 bytes\)/.test(status()), 'find NullsoftInst');
  await log('found: ' + status());
  const selected = [...document.querySelectorAll('.hc.sel')].map((c) => c.textContent).join('');
  if (selected !== 'NullsoftInst') await fail('the selection reads ' + selected);
  await shot('hex');
  await quit(0);
});
