// Page side of gui.compare-scan (compare-scan.sh fills in @FOLDER@ and @CSV@).
runCheck(async () => {
  const folder = '@FOLDER@';
  await until(() => $('.menubar'), 'no menu bar', 60000);
  window.__vantorE2E = { answers: [folder, '@CSV@'] };
  click('.menu-label', 'Tools');
  click('.menu-item', 'Scan a Folder…');
  if (!(await until(() => / read in /.test(text('.scan-status')), 'the scan never ended', 60000))) throw 'no scan';
  await log('scan: ' + text('.scan-status'));
  if (!text('.scan-status').startsWith('2 of 2 installers read in ')) await fail('status ' + text('.scan-status'));
  const names = $$('.vt-row').map((r) => r.firstElementChild.textContent);
  if (names.join() !== 'demo-1.3.0.msi,demo.msi') await fail('rows ' + names.join());
  if (text('.scan-title') !== 'Folder scan' || !$('.scan-banner:not([hidden])')) await fail('header or banner');
  await log('banner: ' + text('.scan-banner'));
  await shot('compare-scan-scan');
  click('.scan-actions button', 'Export CSV');
  await until(() => $$('.scan-actions button').some((b) => b.textContent === 'Saved'), 'the CSV was not saved', 60000);

  window.__tarnsightHost.deliver('drag', JSON.stringify({ type: 'drop', paths: [folder + '/demo-1.3.0.msi', folder + '/demo.msi'] }));
  if (!(await until(() => $('.cmp-header'), 'the comparison never showed', 60000))) throw 'no comparison';
  const sides = $$('.cmp-side-label').map((e) => e.textContent).join();
  if (sides !== 'Old,New') await fail('sides ' + sides);
  const left = text('.cmp-side .cmp-side-name');
  if (left !== 'demo.msi') await fail('left side ' + left);
  if (!$('.cmp-verdict.action')) await fail('no verdict to act on');
  await log('summary: ' + text('.cmp-summary'));
  await shot('compare-scan-compare');
  await quit(0);
});
