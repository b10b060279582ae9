// Window-wide keys sent as real X key presses (xdotool through drive-app):
// Ctrl+Shift+Tab, which X delivers as ISO_Left_Tab, moves to the previous
// tab and Ctrl+Tab to the next.
runCheck(async () => {
  const active = () => [...document.querySelectorAll('.session-tab')].findIndex((t) => t.classList.contains('active'));
  const seen = [];
  window.addEventListener('keydown', (e) => seen.push(`${e.ctrlKey ? 'Ctrl+' : ''}${e.shiftKey ? 'Shift+' : ''}${e.key}/${e.code}`), true);
  if (!(await until(() => document.querySelector('.menubar'), 'no menu bar'))) throw 'no menu bar';
  for (let i = 0; i < 2; i += 1) {
    click('.menu-label', 'File');
    click('.menu-item', 'New Tab');
  }
  if (!(await until(() => document.querySelectorAll('.session-tab').length === 3 && active() === 2, 'three tabs with the last one active'))) throw 'tabs';
  document.activeElement?.blur?.();
  await log('key ctrl+shift+Tab');
  await until(() => active() === 1, 'Ctrl+Shift+Tab did not move to the previous tab');
  await log('key ctrl+shift+Tab');
  await until(() => active() === 0, 'a second Ctrl+Shift+Tab did not move to the first tab');
  await log('key ctrl+Tab');
  await until(() => active() === 1, 'Ctrl+Tab did not move to the next tab');
  await log('keys seen: ' + seen.filter((k) => k.includes('Tab')).join(' '));
  await quit(0);
});
