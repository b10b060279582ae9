// A page that asks to decide the close and then never answers: the window
// goes after about 3 s and the app ends with it.
(async () => {
  const got = [];
  window.__tarnsightHost.deliver = async (kind, payload) => { got.push(kind); await log('push ' + kind + ' ' + payload); };
  await postJson('/__shell/listen', { event: 'close-requested' });
  await log('closing');
  await post('e2e_close_window', { label: 'main' });
})();
