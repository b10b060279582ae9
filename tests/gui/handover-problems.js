// The page side of handover-problems.sh: a later start naming a missing file,
// then one naming a folder, each shows its message in the window and opens no
// tab.
runCheck(async () => {
  await waitFor('the shell', () => $('.app-shell'));
  await log('ready');
  const work = '@WORK@';
  const want = [
    `Tarnsight can't open ${work}/gone.msi: no such file`,
    `${work}/kits is a folder: use Scan a Folder to read the installers in it`,
  ];
  for (const [i, message] of want.entries()) {
    await waitFor('the message about ' + message, () => text('.modal-body') === message);
    if (text('.modal-title') !== "Couldn't open the file") await fail('the title read: ' + text('.modal-title'));
    if ($$('.session-tab').length !== 0) await fail('a tab opened: ' + $$('.session-tab').map((t) => t.textContent).join(', '));
    await shot('handover-problem-' + (i + 1));
    $('.modal-btn').click();
    await log('seen ' + (i + 1));
  }
  await log('handover-problems checks done');
  await quit(0);
});
