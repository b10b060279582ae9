// Files dragged from another program through X onto the window: the page
// hears the drag enter and the drop with the local paths in order, and opens
// them in three tabs (drop.sh does the dragging).
(async () => {
  const post = (path, args) =>
    fetch(path, { method: 'POST', headers: { 'X-Tarnsight-IPC': '1', 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
  const log = (line) => post('/__ipc/e2e_log', { line });
  const fail = (what) => log('FAIL ' + what);
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const got = [];
  const deliver = window.__tarnsightHost.deliver;
  window.__tarnsightHost.deliver = (kind, payload) => {
    if (kind === 'drag') got.push(JSON.parse(payload));
    return deliver(kind, payload);
  };
  try {
    for (let i = 0; i < 200 && !document.querySelector('.app-shell'); i += 1) await sleep(50);
    await log('drag now');
    let drop;
    for (let i = 0; i < 600 && !drop; i += 1) {
      await sleep(50);
      drop = got.find((e) => e.type === 'drop');
    }
    if (!drop) {
      await fail('no drop arrived: ' + JSON.stringify(got));
    } else {
      const types = got.map((e) => e.type).filter((t, i, all) => t !== all[i - 1]).join(',');
      await log('drag events ' + types);
      if (got[0].type !== 'enter') await fail('the drag did not start with enter');
      const names = drop.paths.map((p) => p.replace(/^.*\//, '')).join(',');
      if (names !== 'first setup.exe,second.exe,third.exe') await fail('dropped ' + JSON.stringify(drop.paths));
      for (let i = 0; i < 400 && document.querySelectorAll('.session-tab').length !== 3; i += 1) await sleep(50);
      const titles = Array.from(document.querySelectorAll('.session-tab .session-tab-label')).map((t) => t.title).join(',');
      if (titles !== 'first setup.exe,second.exe,third.exe') await fail('tabs ' + titles);
      await log('shot drop');
      await sleep(1500);
    }
    await log('drop checks done');
    await post('/__ipc/e2e_quit', { code: 0 });
  } catch (e) {
    await fail('exception ' + e);
    await post('/__ipc/e2e_quit', { code: 1 });
  }
})();
