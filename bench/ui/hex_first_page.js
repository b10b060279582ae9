// Page side of bench/ui/hex_first_page.sh: once the report shows (and @WAIT@
// ms later), opens the Hex tab and prints the time from the click to the first
// frame that shows a byte of the file, and whether the loading state showed.
(async () => {
  const post = (command, args) =>
    fetch('/__ipc/' + command, { method: 'POST', headers: { 'X-Tarnsight-IPC': '1', 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
  const tab = () => document.querySelector('.tab[data-tab="x-hex"]');
  while (!tab()) await sleep(10);
  await sleep(@WAIT@);
  const click = performance.now();
  tab().click();
  let loading = false;
  while (!document.querySelector('.hex-row .hb:not(.pending)')) {
    loading = loading || !!document.querySelector('.hex-loading:not([hidden])');
    await frame();
  }
  await post('e2e_log', { line: `FIRSTPAGE ${Math.round(performance.now() - click)} loading=${loading}` });
  await post('e2e_quit', { code: 0 });
})();
