// Files dragged from another program through X onto the window: the page
// hears the drag enter and the drop with the local paths in order, and opens
// them in three tabs (drop.sh does the dragging).
runCheck(async () => {
  const got = [];
  const deliver = window.__tarnsightHost.deliver;
  window.__tarnsightHost.deliver = (kind, payload) => {
    if (kind === 'drag') got.push(JSON.parse(payload));
    return deliver(kind, payload);
  };
  for (let i = 0; i < 200 && !$('.app-shell'); i += 1) await sleep(50);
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
    for (let i = 0; i < 400 && $$('.session-tab').length !== 3; i += 1) await sleep(50);
    const titles = $$('.session-tab .session-tab-label').map((t) => t.title).join(',');
    if (titles !== 'first setup.exe,second.exe,third.exe') await fail('tabs ' + titles);
    await log('shot drop');
    await sleep(1500);
  }
  await log('drop checks done');
  await quit(0);
});
