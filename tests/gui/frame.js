// The page's frame in the real window: theme, menu bar, the launch file,
// keys sent by the driver (frame.sh) through X, drops, and a close request
// with two tabs open.
runCheck(async () => {
  const tabs = () => $$('.session-tab');
  const panes = () => $$('.session-host > .session-pane');
  const titles = () => tabs().map((t) => t.querySelector('.session-tab-label').title);
  const activeIndex = () => tabs().findIndex((t) => t.classList.contains('active'));
  const key = async (k, what, test) => {
    await log('key ' + k);
    if (!(await waitFor(what + ' after ' + k, test))) await log('state: ' + titles().join(',') + ' active ' + activeIndex());
  };
  await waitFor('the shell', () => $('.app-shell'));
  if (document.documentElement.dataset.theme !== 'dark') await fail('theme ' + document.documentElement.dataset.theme);
  const menus = $$('.menubar .menu-label').map((m) => m.textContent).join(',');
  if (menus !== 'File,View,Tools,Help') await fail('menus ' + menus);
  await waitFor('the launch file', () => $('.overview-title'));
  const launch = $('.overview-title').textContent;
  if (launch !== 'tarnsight-sample-setup.exe') await fail('launch file shown as ' + launch);
  if (!$('.session-tabs').hidden) await fail('strip shown with one tab');
  const folder = $('.insp-path').textContent.replace(/\/[^/]*$/, '');
  await shot('frame-launch');

  await key('ctrl+t', 'a second tab', () => tabs().length === 2 && activeIndex() === 1);
  const tiles = $$('.session-pane.active .session-grid .session-label, .session-grid .session-label')
    .filter((t) => t.offsetParent !== null).map((t) => t.textContent).join(',');
  if (tiles !== 'Inspect Installer,From Downloads,Compare Versions,Scan a Folder') await fail('home tiles ' + tiles);
  if ($('.session-tabs').hidden) await fail('strip hidden with two tabs');
  await key('ctrl+Tab', 'the first tab', () => activeIndex() === 0);
  await key('ctrl+w', 'one tab', () => panes().length === 1 && $('.session-tabs').hidden);
  if ($('.overview-title') && $('.overview-title').offsetParent !== null) await fail('ctrl+w closed the wrong tab');
  await key('F10', 'the menu bar focused', () => document.activeElement && document.activeElement.textContent === 'File');
  await key('Right', 'the View menu focused', () => document.activeElement && document.activeElement.textContent === 'View');
  await key('Down', 'the View menu open', () => $('.menu.open') && $('.menu.open').dataset.label === 'View');
  await shot('frame-menu');
  await key('Escape', 'the menu closed', () => !$('.menu.open'));

  // Three dropped files leave three tabs in order, the first in the home tab.
  window.__tarnsightHost.deliver('drag', JSON.stringify({ type: 'enter', paths: [] }));
  if (!$('#root').classList.contains('drag-over')) await fail('no drop highlight');
  const three = ['one.exe', 'missing.exe', 'two.exe', 'three.exe'].map((n) => folder + '/' + n);
  window.__tarnsightHost.deliver('drag', JSON.stringify({ type: 'drop', paths: three }));
  await waitFor('three tabs', () => tabs().length === 3);
  if (titles().join(',') !== 'one.exe,two.exe,three.exe') await fail('dropped tabs ' + titles().join(','));
  // An MSI with a transform asks for the comparison.
  window.__tarnsightHost.deliver('drag', JSON.stringify({ type: 'drop', paths: [folder + '/demo.msi', folder + '/custom.mst'] }));
  await waitFor('the transform tab', () => tabs().length === 4 && $('.session-tab.active').textContent === 'demo.msi + custom.mst');
  await shot('frame-drops');

  // The close button with several tabs asks first.
  await post('e2e_close_window', { label: 'main' });
  await waitFor('the close dialog', () => $('.modal-title') && $('.modal-title').textContent === 'Close window');
  await shot('frame-close');
  await log('frame checks done');
  $('.modal-btn.danger').click();
});
