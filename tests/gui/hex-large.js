// The Hex tab over a 150,000,000-byte file (hex-large.sh makes it): going to
// 149,999,990 and to 85,000,000 draws those rows with their bytes, far past
// the largest coordinate a web view lays out (rows are placed relative to
// the viewport). hex-large.sh checks the shots' pixels of those rows. The
// selected byte reads well in both themes.
runCheck(async () => {
  // The file's bytes: zeros but for two marked runs.
  const marks = [[85_000_000, 'EIGHTY-FIVE MB!!'], [149_999_990, 'LAST-TEN!!']];
  const fileByte = (offset) => {
    for (const [at, mark] of marks) if (offset >= at && offset < at + mark.length) return mark.charCodeAt(offset - at);
    return 0;
  };
  const hex2 = (b) => b.toString(16).toUpperCase().padStart(2, '0');
  const rowAt = (offset) => [...document.querySelectorAll('.hex-row')].find((r) => r.querySelector('.hex-off').textContent === offset);
  const bytesOf = (row) => [...row.querySelectorAll('.hb:not(.pad)')].map((c) => c.textContent);
  const goTo = async (offset, name) => {
    const input = document.querySelector('.hex-goto:not(.hex-find)');
    input.value = String(offset);
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    const want = 'Offset 0x' + offset.toString(16).toUpperCase().padStart(8, '0');
    if (!(await until(() => document.querySelector('.hex-status').textContent.startsWith(want), 'go-to ' + offset, 60000))) return;
    const perRow = document.querySelectorAll('.hex-colhead .hb').length;
    const rowOffset = offset - (offset % perRow);
    const expected = [];
    for (let o = rowOffset; o < Math.min(150_000_000, rowOffset + perRow); o += 1) expected.push(hex2(fileByte(o)));
    const label = rowOffset.toString(16).toUpperCase().padStart(8, '0');
    const ok = await until(() => {
      const row = rowAt(label);
      return row && bytesOf(row).join(' ') === expected.join(' ');
    }, `the row ${label} never showed the bytes ${expected.join(' ')}`, 60000);
    const row = rowAt(label);
    await log(`row ${label}: ${row ? bytesOf(row).join(' ') : 'missing'}`);
    if (!ok) return;
    // Every drawn element lies near the viewport, and this row inside the grid.
    const grid = document.querySelector('.hex-scroller').getBoundingClientRect();
    const r = row.getBoundingClientRect();
    if (r.top < grid.top || r.bottom > grid.bottom) await fail(`the row ${label} lies outside the grid: ${r.top}..${r.bottom} in ${grid.top}..${grid.bottom}`);
    // Each row's place inside the content of the area that scrolls it.
    const placeInScroller = (el) => {
      let box = el.parentElement;
      while (box && !/auto|scroll|hidden/.test(getComputedStyle(box).overflowY)) box = box.parentElement;
      return box ? el.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop : 0;
    };
    const far = [...document.querySelectorAll('.hex-row')].map(placeInScroller).filter((y) => Math.abs(y) > 100_000);
    if (far.length > 0) await fail('rows drawn far down their scrolled content: ' + far.slice(0, 3).join(', '));
    const cells = row.querySelector('.hex-bytes').getBoundingClientRect();
    await shot(name);
    await log(`pixels ${name} ${Math.round(window.screenX + cells.left)} ${Math.round(window.screenY + cells.top + 2)} ${Math.round(cells.width)} ${Math.round(cells.height - 4)}`);
  };
  const hexTab = () => document.querySelector('.tab[data-tab="x-hex"]');
  if (!(await until(() => hexTab(), 'the report never showed', 60000))) throw 'no report';
  hexTab().click();
  if (!(await until(() => document.querySelector('.hex-row .hb:not(.pending)'), 'no bytes were read', 60000))) throw 'no bytes';
  // The bytes per row fitted to the pane (Auto), as a user first sees them.
  await log('bytes per row: ' + document.querySelectorAll('.hex-colhead .hb').length);
  await goTo(149_999_990, 'hex-large-end');
  await goTo(85_000_000, 'hex-large-85mb');
  // The selected byte reads at 4.5:1 or better in both themes.
  const lum = (colour) => colour.match(/[\d.]+/g).slice(0, 3).map(Number)
    .map((c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4))
    .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
  for (const theme of ['dark', 'light']) {
    document.documentElement.dataset.theme = theme;
    const style = getComputedStyle(document.querySelector('.hb.sel'));
    const [a, b] = [lum(style.color), lum(style.backgroundColor)];
    const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    await log(`selected byte, ${theme} theme: ${style.color} on ${style.backgroundColor}, ${ratio.toFixed(1)}:1`);
    if (ratio < 4.5) await fail(`the selected byte reads at ${ratio.toFixed(1)}:1 in the ${theme} theme`);
  }
  await shot('hex-large-light');
  document.documentElement.dataset.theme = 'dark';
  // Wheel turns over the rows scroll the grid.
  const before = document.querySelector('.hex-scroller').scrollTop;
  document.querySelector('.hex-rows').dispatchEvent(new WheelEvent('wheel', { deltaY: 180, bubbles: true, cancelable: true }));
  await until(() => document.querySelector('.hex-scroller').scrollTop > before, 'a wheel turn over the rows did not scroll', 60000);
  await quit(0);
});
