// The page side of the hand-over check: the page itself takes the launch
// file and says it is ready; this script reports the launch file once its tab
// shows it, then each handed-over file, and ends once one arrived.
(async () => {
  const post = (command, args) =>
    fetch('/__ipc/' + command, { method: 'POST', headers: { 'X-Tarnsight-IPC': '1', 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
  const deliver = window.__tarnsightHost.deliver;
  window.__tarnsightHost.deliver = async (kind, payload) => {
    deliver(kind, payload);
    if (kind !== 'open-file') return;
    await post('e2e_log', { line: 'open-file ' + JSON.parse(payload) });
    await post('e2e_quit', { code: 0 });
  };
  const shows = (text) => (document.querySelector('.session-host')?.textContent ?? '').includes(text);
  for (let i = 0; i < 200 && !shows('first.exe'); i++) await new Promise((done) => setTimeout(done, 100));
  await post('e2e_log', { line: shows('first.exe') ? 'launch first.exe shown' : 'FAIL the launch file never showed' });
  await post('e2e_log', { line: 'ready' });
})();
