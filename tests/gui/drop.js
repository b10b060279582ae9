// Files dragged from another program through X onto the window: the page
// hears the drag enter and the drop with the local paths in order, and opens
// them in three tabs (drop.sh does the dragging, moving on as the page says
// "drag-seen TYPE" for each new kind of drag event).
runCheck(async () => {
  const got = [];
  const deliver = window.__tarnsightHost.deliver;
  window.__tarnsightHost.deliver = (kind, payload) => {
    if (kind === 'drag') {
      const event = JSON.parse(payload);
      if (got.at(-1)?.type !== event.type) void log('drag-seen ' + event.type);
      got.push(event);
    }
    return deliver(kind, payload);
  };
  await waitFor('the shell', () => $('.app-shell'));
  await log('drag now');
  const dropped = () => got.find((e) => e.type === 'drop');
  if (!(await waitFor('the drop', dropped, 150000))) {
    await log('drag events: ' + JSON.stringify(got));
  } else {
    const drop = dropped();
    const types = got.map((e) => e.type).filter((t, i, all) => t !== all[i - 1]).join(',');
    await log('drag events ' + types);
    if (got[0].type !== 'enter') await fail('the drag did not start with enter');
    const names = drop.paths.map((p) => p.replace(/^.*\//, '')).join(',');
    if (names !== 'first setup.exe,second.exe,third.exe') await fail('dropped ' + JSON.stringify(drop.paths));
    await waitFor('three tabs', () => $$('.session-tab').length === 3);
    const titles = $$('.session-tab .session-tab-label').map((t) => t.title).join(',');
    if (titles !== 'first setup.exe,second.exe,third.exe') await fail('tabs ' + titles);
    await shot('drop');
  }
  await log('drop checks done');
  await quit(0);
});
