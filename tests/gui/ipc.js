// The IPC wire from the page: answers, errors, refusals, assets and bytes.
runCheck(async () => {
  // Sends the body as it is written here, to see the wire's own answers to it.
  const send = (path, body) => fetch(path, { method: 'POST', headers: { 'X-Tarnsight-IPC': '1', 'Content-Type': 'application/json' }, body });
  let r = await send('/__ipc/app_version', '{}');
  if (r.status !== 200 || (await r.json()) !== '1.0.0') await fail('app_version');
  if (r.headers.get('Cache-Control') !== 'no-store') await fail('no-store');
  r = await send('/__ipc/nope', '{}');
  if (r.status !== 400 || (await r.text()) !== 'Command nope not found') await fail('not found');
  r = await send('/__ipc/read_range', '{"path":"x","offset":-1,"length":1}');
  if ((await r.text()) !== 'invalid args `offset` for command `read_range`: invalid value: integer `-1`, expected u64') await fail('argument error');
  r = await send('/__ipc/file_size', '{"path":"/no/such"}');
  if ((await r.text()) !== '/no/such: No such file or directory (os error 2)') await fail('command error');
  r = await fetch('/__ipc/app_version', { method: 'POST', body: '{}' });
  if (r.status !== 403) await fail('missing header ' + r.status);
  r = await fetch('/__ipc/app_version');
  if (r.status !== 403) await fail('GET refused ' + r.status);
  r = await send('/__ipc/read_range', '{"path":"/proc/self/exe","offset":0,"length":4}');
  const bytes = new Uint8Array(await r.arrayBuffer());
  if (r.headers.get('Content-Type') !== 'application/octet-stream' || bytes.length !== 4 || bytes[1] !== 0x45) await fail('read_range bytes');
  const csp = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' https://brindlecote.example; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; frame-src 'none'";
  for (const p of ['/', '/index.html', '/anything']) {
    r = await fetch(p);
    if (r.headers.get('Content-Security-Policy') !== csp || !(await r.text()).includes('id="root"')) await fail('page at ' + p);
  }
  const script = document.querySelector('script[type=module]').getAttribute('src');
  r = await fetch(script);
  if (r.headers.get('Content-Security-Policy') !== null) await fail('CSP on the script');
  if (!matchMedia('(prefers-color-scheme: dark)').matches) await fail('dark scheme');
  // Pushes reach the page's deliver under its policy.
  const got = [];
  const deliver = window.__tarnsightHost.deliver;
  window.__tarnsightHost.deliver = (kind, payload) => { got.push([kind, payload]); deliver(kind, payload); };
  r = await send('/__shell/window_set_title', '{"title":"Checked - Tarnsight"}');
  if (r.status !== 200) await fail('window_set_title ' + (await r.text()));
  r = await send('/__shell/clipboard_write', '{}');
  if ((await r.text()) !== 'clipboard_write is not permitted for this window') await fail('refused operation');
  await shot('ipc');
  await log('ipc checks done');
  await quit(0);
});
