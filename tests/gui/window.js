// The window around the page: the clipboard, an about:blank print frame, a
// request held open, the window icons, a new window by Ctrl+N, and local
// storage that outlives the app (window.sh starts it twice and checks what
// X sees; the page waits for its answers, ask and acked).
runCheck(async () => {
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
  await acked('print', 'the print signal');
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
  await shot('window-two');
  await log('window checks done');
  await quit(0);
});
