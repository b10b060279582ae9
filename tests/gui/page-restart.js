// The page side of page-restart.sh, run afresh by every page the main window
// loads. The first page shows the launch file and the handed-over second one;
// the page loaded after the first kill shows the notice and the two files
// again with the third, handed over while no page was there; the page loaded
// after a second kill within the minute shows only the notice.
runCheck(async () => {
  const restarted = new URLSearchParams(location.search).get('restarted');
  const titles = () => $$('.session-tab-label').map((e) => e.textContent);
  const notice = () => text('.modal-body');
  // Each tab, selected in turn, shows the report of its file.
  const reportsIn = async (names) => {
    for (const [i, name] of names.entries()) {
      $$('.session-tab')[i].click();
      await waitFor(`the report of ${name}`, () => $('.session-host .insp-path') && text('.session-host .insp-path').endsWith(name), 60000);
    }
  };

  if (restarted === null) {
    await waitFor('the launch file', () => text('.session-host .insp-path')?.endsWith('demo.msi'), 60000);
    await log('ready');
    await waitFor('the handed-over file', () => titles().length === 2, 60000);
    await reportsIn(['demo.msi', 'two-files-setup.exe']);
    await log('two tabs');
    return;
  }
  if (restarted === 'reopen') {
    const want = ['demo.msi', 'two-files-setup.exe', 'third.msi'];
    if (!(await waitFor('three tabs', () => titles().join() === want.join(), 60000))) await log('tabs: ' + titles().join(', '));
    const said = notice();
    await log('notice: ' + said);
    if (said !== 'The view stopped and was restarted; your files were opened again.') await fail('the notice read: ' + said);
    await shot('page-restart-notice');
    $('.modal-btn').click();
    await reportsIn(want);
    await shot('page-restart-reopened');
    await log('kill again');
    return;
  }
  await waitFor('the second notice', () => notice() !== null, 60000);
  const said = notice();
  await log('notice: ' + said);
  if (!said.includes('not opened again')) await fail('the notice after a second stop read: ' + said);
  if (titles().length !== 0 || !$('.session-host .home')) await fail('files were opened again after a second stop: ' + titles().join(', '));
  await shot('page-restart-again');
  await log('page-restart checks done');
  await quit(0);
});
