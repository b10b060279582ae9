// A size beyond 2^53 in the real window: the embedded files list shows the
// member's 2^63 - 1 bytes exactly, as the refusal to extract it says them.
runCheck(async () => {
  await waitFor('the report', () => $('.insp .tab-bar'));
  $('.insp .tab[data-tab="x-embedded"]').click();
  await waitFor('the embedded files', () => $('.insp-body .pl-meta'));
  const meta = text('.insp-body .pl-meta');
  await log('meta: ' + meta);
  if (!meta.includes('9,223,372,036,854,775,807 B')) await fail('the size is not exact: ' + meta);
  const path = text('.insp-path');
  const answer = await post('save_payload_as', { path, payloadId: '7z:0', suggestedName: 'huge.exe', inTest: true, testAnswer: path + '.out' });
  const refusal = await answer.text();
  await log('refusal: ' + refusal);
  if (!refusal.includes('9223372036854775807 bytes')) await fail('the refusal names another size: ' + refusal);
  await shot('big-size-embedded');
  await log('big-size checks done');
  await quit(0);
});
