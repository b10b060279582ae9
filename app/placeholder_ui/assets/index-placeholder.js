// A stand-in page until the real front end is built: it takes the launch
// file and the handed-over files and lists whatever the shell delivers.
const root = document.getElementById('root');
const title = document.createElement('h1');
title.textContent = 'Tarnsight';
const note = document.createElement('p');
note.textContent = 'The window works; the full interface is not built yet.';
const list = document.createElement('ul');
root.append(title, note, list);

function show(text) {
  const item = document.createElement('li');
  item.textContent = text;
  list.append(item);
}

window.__tarnsightHost = {
  deliver(kind, payload) {
    show(kind + ': ' + payload);
  },
};

async function invoke(command, args) {
  const answer = await fetch('/__ipc/' + command, {
    method: 'POST',
    headers: { 'X-Tarnsight-IPC': '1', 'Content-Type': 'application/json' },
    body: JSON.stringify(args ?? {}),
  });
  const text = await answer.text();
  if (!answer.ok) throw text;
  return JSON.parse(text);
}
window.__tarnsightInvoke = invoke;

(async () => {
  try {
    const version = await invoke('app_version', {});
    title.textContent = 'Tarnsight ' + version;
    const launch = await invoke('take_launch_path', {});
    if (launch !== null) show('launch file: ' + launch);
    for (const path of await invoke('opens_ready', {})) show('open-file: ' + path);
  } catch (failure) {
    show('failed: ' + String(failure));
  }
})();
