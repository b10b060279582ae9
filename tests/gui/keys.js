// Window-wide keys sent as real X key presses (xdotool through drive-app):
// Ctrl+Shift+Tab, which X delivers as ISO_Left_Tab, moves to the previous
// tab and Ctrl+Tab to the next.
(async () => {
  const post = (command, args) =>
    fetch('/__ipc/' + command, { method: 'POST', headers: { 'X-Tarnsight-IPC': '1', 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
  const log = (line) => post('e2e_log', { line });
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const until = async (test, what) => {
    for (let i = 0; i < 300; i++) {
      if (test()) return true;
      await sleep(100);
    }
    await log('FAIL ' + what);
    return false;
  };
  const click = (selector, label) =>
    [...document.querySelectorAll(selector)].find((el) => el.textContent.includes(label))?.click();
  const active = () => [...document.querySelectorAll('.session-tab')].findIndex((t) => t.classList.contains('active'));
  const seen = [];
  window.addEventListener('keydown', (e) => seen.push(`${e.ctrlKey ? 'Ctrl+' : ''}${e.shiftKey ? 'Shift+' : ''}${e.key}/${e.code}`), true);
  try {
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
    await post('e2e_quit', { code: 0 });
  } catch (e) {
    await log('FAIL exception ' + e);
    await post('e2e_quit', { code: 1 });
  }
})();
