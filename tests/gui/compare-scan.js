// Page side of gui.compare-scan (compare-scan.sh fills in @FOLDER@ and @CSV@).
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
  const text = (selector) => document.querySelector(selector)?.textContent ?? '';
  const click = (selector, label) =>
    [...document.querySelectorAll(selector)].find((el) => el.textContent.includes(label))?.click();
  try {
    const folder = '@FOLDER@';
    await until(() => document.querySelector('.menubar'), 'no menu bar');
    window.__vantorE2E = { answers: [folder, '@CSV@'] };
    click('.menu-label', 'Tools');
    click('.menu-item', 'Scan a Folder…');
    if (!(await until(() => / read in /.test(text('.scan-status')), 'the scan never ended'))) throw 'no scan';
    await log('scan: ' + text('.scan-status'));
    if (!text('.scan-status').startsWith('2 of 2 installers read in ')) await log('FAIL status ' + text('.scan-status'));
    const names = [...document.querySelectorAll('.vt-row')].map((r) => r.firstElementChild.textContent);
    if (names.join() !== 'demo-1.3.0.msi,demo.msi') await log('FAIL rows ' + names.join());
    if (text('.scan-title') !== 'Folder scan' || !document.querySelector('.scan-banner:not([hidden])')) await log('FAIL header or banner');
    await log('banner: ' + text('.scan-banner'));
    await log('shot compare-scan-scan');
    await sleep(1200);
    click('.scan-actions button', 'Export CSV');
    await until(() => [...document.querySelectorAll('.scan-actions button')].some((b) => b.textContent === 'Saved'), 'the CSV was not saved');

    window.__tarnsightHost.deliver('drag', JSON.stringify({ type: 'drop', paths: [folder + '/demo-1.3.0.msi', folder + '/demo.msi'] }));
    if (!(await until(() => document.querySelector('.cmp-header'), 'the comparison never showed'))) throw 'no comparison';
    const sides = [...document.querySelectorAll('.cmp-side-label')].map((e) => e.textContent).join();
    if (sides !== 'Old,New') await log('FAIL sides ' + sides);
    const left = text('.cmp-side .cmp-side-name');
    if (left !== 'demo.msi') await log('FAIL left side ' + left);
    if (!document.querySelector('.cmp-verdict.action')) await log('FAIL no verdict to act on');
    await log('summary: ' + text('.cmp-summary'));
    await log('shot compare-scan-compare');
    await sleep(1500);
    await post('e2e_quit', { code: 0 });
  } catch (e) {
    await log('FAIL exception ' + e);
    await post('e2e_quit', { code: 1 });
  }
})();
