// The Hex tab of a file replaced on disk after its report was made: the
// changed-file sentence stands in place of the rows, the data inspector and
// the status line claim no byte, and no view logs an unhandled failure
// (run-check fails on any "ERROR … ui:" line of the log).
runCheck(async () => {
  const changed = 'This file changed on disk after it was opened. Open it again to see the new file.';
  await waitFor('the report', () => $('.insp .tab[data-tab="x-hex"]'), 60000);
  const path = text('.insp-path');
  await log('swap');
  await waitFor('the swap', async () => {
    const answer = await post('hash_file', { path });
    return !answer.ok && (await answer.text()) === changed;
  });
  $('.insp .tab[data-tab="x-hex"]').click();
  await waitFor('the sentence in place of the rows', () => $('.hex-failed:not([hidden])'), 60000);
  if (text('.hex-failed') !== changed) await fail('the hex view said: ' + text('.hex-failed'));
  if ($$('.hex-row').length !== 0) await fail('rows shown for a changed file');
  if (!text('.hex-status').includes('Byte –')) await fail('the status line read: ' + text('.hex-status'));
  const values = [...new Set($$('.hex-insp-v').map((v) => v.textContent))];
  if (values.join() !== '–') await fail('the data inspector showed: ' + values.join(', '));
  // Going to an offset and copying read nothing and log nothing.
  const go = $('.hex-goto:not(.hex-find)');
  go.value = '4000';
  go.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await shot('hex-changed');
  await log('hex-changed checks done');
  await quit(0);
});
