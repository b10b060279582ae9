// A size beyond 2^53 in the real window: the embedded files list shows the
// member's 2^63 - 1 bytes exactly, as the refusal to extract it says them.
(async () => {
  const post = (path, args) =>
    fetch(path, { method: 'POST', headers: { 'X-Tarnsight-IPC': '1', 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
  const log = (line) => post('/__ipc/e2e_log', { line });
  const fail = (what) => log('FAIL ' + what);
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const waitFor = async (what, test, ms = 30000) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if (test()) return true;
      await sleep(50);
    }
    await fail('timed out waiting for ' + what);
    return false;
  };
  const $ = (s) => document.querySelector(s);
  const text = (s) => ($(s) ? $(s).textContent : null);
  try {
    await waitFor('the report', () => $('.insp .tab-bar'));
    $('.insp .tab[data-tab="x-embedded"]').click();
    await waitFor('the embedded files', () => $('.insp-body .pl-meta'));
    const meta = text('.insp-body .pl-meta');
    await log('meta: ' + meta);
    if (!meta.includes('9,223,372,036,854,775,807 B')) await fail('the size is not exact: ' + meta);
    const path = text('.insp-path');
    const answer = await post('/__ipc/save_payload_as', { path, payloadId: '7z:0', suggestedName: 'huge.exe', inTest: true, testAnswer: path + '.out' });
    const refusal = await answer.text();
    await log('refusal: ' + refusal);
    if (!refusal.includes('9223372036854775807 bytes')) await fail('the refusal names another size: ' + refusal);
    await log('shot big-size-embedded');
    await sleep(1000);
    await log('big-size checks done');
    await post('/__ipc/e2e_quit', { code: 0 });
  } catch (e) {
    await fail('exception ' + e);
    await post('/__ipc/e2e_quit', { code: 1 });
  }
})();
