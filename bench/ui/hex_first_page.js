// Page side of bench/ui/hex_first_page.sh: once the report shows (and @WAIT@
// ms later), opens the Hex tab and prints the time from the click to the first
// frame that shows a byte of the file, and whether the loading state showed.
// hex_first_page.sh puts tests/gui/page-helpers.js in front of it.
(async () => {
  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
  const tab = () => $('.tab[data-tab="x-hex"]');
  while (!tab()) await sleep(10);
  await sleep(@WAIT@);
  const clicked = performance.now();
  tab().click();
  let loading = false;
  while (!$('.hex-row .hb:not(.pending)')) {
    loading = loading || !!$('.hex-loading:not([hidden])');
    await frame();
  }
  await log(`FIRSTPAGE ${Math.round(performance.now() - clicked)} loading=${loading}`);
  await quit(0);
})();
