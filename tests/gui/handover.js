// The page side of the hand-over check: the page itself takes the launch
// file and says it is ready; this script reports the launch file once its tab
// shows it, then each handed-over file, and ends once one arrived.
(async () => {
  const deliver = window.__tarnsightHost.deliver;
  window.__tarnsightHost.deliver = async (kind, payload) => {
    deliver(kind, payload);
    if (kind !== 'open-file') return;
    await log('open-file ' + JSON.parse(payload));
    await quit(0);
  };
  const shows = (name) => ($('.session-host')?.textContent ?? '').includes(name);
  if (await until(() => shows('first.exe'), 'the launch file never showed')) await log('launch first.exe shown');
  await log('ready');
})();
