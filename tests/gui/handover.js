// The page side of the hand-over check: ready for open-file events, then
// report each and end once the handed-over file arrived.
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
  const launch = await (await post('take_launch_path', {})).json();
  await post('e2e_log', { line: 'launch ' + launch });
  await post('opens_ready', {});
  await post('e2e_log', { line: 'ready' });
})();
