// Going to 85,000,000 and to 149,999,990 of a 150,000,000-byte file
// (hex-goto.sh makes it): the moment Enter is pressed the data inspector and
// the status line read "–" for the new offset, not the old offset's values;
// then the bytes there arrive, read on their own and small, and no page of
// the file between the old place and the new one is read.
runCheck(async () => {
  const reads = [];
  const fetchOf = window.fetch.bind(window);
  window.fetch = (url, init) => {
    if (String(url).endsWith('/__ipc/read_range')) reads.push(JSON.parse(init.body));
    return fetchOf(url, init);
  };
  const marks = [[85_000_000, 'EIGHTY-FIVE MB!!'], [149_999_990, 'LAST-TEN!!']];
  const hex2 = (b) => b.toString(16).toUpperCase().padStart(2, '0');
  const hexTab = () => $('.tab[data-tab="x-hex"]');
  await waitFor('the report', () => hexTab(), 60000);
  hexTab().click();
  await waitFor('the first bytes', () => $('.hex-row .hb:not(.pending)'), 60000);
  for (const [offset, mark] of marks) {
    const from = reads.length;
    const go = $('.hex-goto:not(.hex-find)');
    go.value = String(offset);
    const pressed = performance.now();
    go.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    // Before any answer: no byte and no value belongs to the old offset.
    const status = text('.hex-status');
    const want = 'Offset 0x' + offset.toString(16).toUpperCase().padStart(8, '0');
    if (!status.startsWith(want) || !status.includes('Byte –')) await fail(`at once after Enter the status read: ${status}`);
    const values = [...new Set($$('.hex-insp-v').map((v) => v.textContent))];
    if (values.join() !== '–') await fail(`at once after Enter the data inspector showed: ${values.join(', ')}`);
    const cell = () => $(`.hb[data-off="${offset}"]`);
    await waitFor(`the byte at ${offset}`, () => cell() && !cell().classList.contains('pending'), 60000);
    await log(`go-to ${offset}: bytes after ${Math.round(performance.now() - pressed)} ms`);
    if (cell().textContent !== hex2(mark.charCodeAt(0))) await fail(`the byte at ${offset} read ${cell().textContent}`);
    await waitFor(`the status line with the byte at ${offset}`, () => text('.hex-status').includes('Byte 0x' + hex2(mark.charCodeAt(0))));
    const asked = reads.slice(from);
    await log(`reads: ${asked.map((r) => `${r.offset}+${r.length}`).join(', ')}`);
    const first = asked[0];
    if (!first || first.length > 65_536 || Math.abs(first.offset - offset) > 65_536) await fail(`the first read was not of the rows there: ${JSON.stringify(first)}`);
    const between = asked.filter((r) => r.offset + r.length < offset - 2_097_152);
    if (between.length > 0) await fail(`pages before the offset were read: ${JSON.stringify(between)}`);
  }
  await shot('hex-goto');
  await quit(0);
});
