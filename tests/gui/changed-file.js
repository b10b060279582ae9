// A file replaced on disk after its report was made: the raw table reads
// before the swap, and after it the table view says the file changed, as do
// the back end's other reads of it.
runCheck(async () => {
  const changed = 'This file changed on disk after it was opened. Open it again to see the new file.';
  const openFileTable = async () => {
    $('.insp .tab[data-tab="database"]').click();
    await waitFor('the list of tables', () => $$('.insp-body .vt-row.clickable').length > 0);
    const row = $$('.insp-body .vt-row.clickable').find((r) => r.firstChild && r.firstChild.textContent === 'File');
    if (!row) return fail('no File row in the list of tables');
    row.click();
    await waitFor('the raw table view', () => $('.insp-body .raw-wrap') && !$('.insp-body .raw-wrap .loading-hint'), 60000);
  };
  await waitFor('the report', () => $('.insp .tab-bar'));
  const path = text('.insp-path');
  await openFileTable();
  if (!$('.insp-body .raw-wrap .vt-row')) await fail('the File table before the swap: ' + text('.insp-body .raw-wrap'));
  await shot('changed-file-before');

  await log('swap');
  // The swap is done once the back end refuses to hash the file.
  await waitFor('the swap', async () => {
    const answer = await post('hash_file', { path });
    return !answer.ok && (await answer.text()) === changed;
  });
  await openFileTable();
  const banner = text('.insp-body .raw-wrap .error-banner');
  if (banner !== 'Could not read the table: ' + changed) await fail('the table after the swap: ' + banner);
  if ($('.insp-body .raw-wrap .vt-row')) await fail('rows of the new file under the old report');
  await shot('changed-file-after');
  await log('changed-file checks done');
  await quit(0);
});
