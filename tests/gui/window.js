// The window around the page: the clipboard, an about:blank print frame, a
// request held open, the window icons, a new window by Ctrl+N, and local
// storage that outlives the app (window.sh starts it twice and checks what
// X sees; the page waits for its answers in files under the private home).
runCheck(async () => {
  let home = '';
  // Asks window.sh to check something and waits until it has.
  const ask = async (line, name) => {
    await log(line);
    for (let i = 0; i < 600; i += 1) {
      const r = await post('file_size', { path: home + '/ack-' + name });
      if (r.status === 200) return;
      await sleep(50);
    }
    await fail('window.sh never answered ' + line);
  };
  const diagnostics = await (await post('diagnostics', {})).json();
  home = /\nLog: (.*)\/lad\//.exec(diagnostics)[1];
  if (localStorage.getItem('tarnsight.e2e.run') === 'first') {
    await log('storage kept over the restart');
    localStorage.removeItem('tarnsight.e2e.run');
    await quit(0);
    return;
  }
  localStorage.setItem('tarnsight.e2e.run', 'first');

  // The clipboard: the page writes it, X reads it.
  const clip = 'Tarnsight clipboard ' + Date.now();
  await navigator.clipboard.writeText(clip);
  await ask('clipboard-expect ' + clip, 'clipboard');

  // A print frame under frame-src 'none' reaches the print signal.
  const frame = document.createElement('iframe');
  frame.style.display = 'none';
  document.body.appendChild(frame);
  const doc = frame.contentWindow.document;
  doc.open();
  doc.write('<!doctype html><title>Sheet</title><p>Printed from a blank frame</p>');
  doc.close();
  if (doc.body.textContent !== 'Printed from a blank frame') await fail('the print frame is empty');
  frame.contentWindow.print();
  await sleep(300);
  frame.remove();

  // A request held open answers when its time comes.
  const held = Number(localStorage.getItem('tarnsight.e2e.hold') || '3000');
  const started = performance.now();
  const r = await post('e2e_wait', { ms: held });
  const took = performance.now() - started;
  const value = await r.json();
  if (r.status !== 200 || value !== held || took < held) await fail('held request: ' + r.status + ' ' + value + ' after ' + took + ' ms');
  else await log('held request answered after ' + Math.round(took) + ' ms');

  await ask('icons-expect', 'icons');
  await log('key ctrl+n');
  await ask('windows-expect 2', 'windows');
  await log('shot window-two');
  await sleep(1500);
  await log('window checks done');
  await quit(0);
});
