// Page side of bench/ui/hex_first_page.sh with GOTO set: once the Hex tab
// shows its first bytes, goes to each offset of @GOTO@ in turn (Enter in the
// go-to box) and prints the time from the key to the first frame that shows
// the byte there. hex_first_page.sh puts tests/gui/page-helpers.js in front.
(async () => {
  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
  const tab = () => $('.tab[data-tab="x-hex"]');
  while (!tab()) await sleep(10);
  tab().click();
  while (!$('.hex-row .hb:not(.pending)')) await frame();
  await sleep(@WAIT@);
  for (const offset of [@GOTO@]) {
    const go = $('.hex-goto:not(.hex-find)');
    go.value = String(offset);
    const pressed = performance.now();
    go.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    const cell = () => $(`.hb[data-off="${offset}"]`);
    while (!(cell() && !cell().classList.contains('pending'))) await frame();
    await log(`GOTO ${offset} ${Math.round(performance.now() - pressed)}`);
    await sleep(300);
  }
  await quit(0);
})();
