// A page that asks to decide the close and then never answers: the window
// goes after about 3 s and the app ends with it.
(async () => {
  const post = (path, args) =>
    fetch(path, { method: 'POST', headers: { 'X-Tarnsight-IPC': '1', 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
  const got = [];
  window.__tarnsightHost.deliver = async (kind, payload) => { got.push(kind); await post('/__ipc/e2e_log' , { line: 'push ' + kind + ' ' + payload }); };
  await post('/__shell/listen', { event: 'close-requested' });
  await post('/__ipc/e2e_log' , { line: 'closing' });
  await post('/__ipc/e2e_close_window', { label: 'main' });
})();
