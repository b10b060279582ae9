// The helpers every page script of the real-window checks uses. run-check puts
// this file in front of tests/gui/NAME.js (bench/ui/hex_first_page.sh in front
// of its own page) and the test executable runs the two as one script in the
// main window once the page's host object exists. What the page logs goes to
// the app's standard output: run-check fails on a line starting "FAIL", and the
// drivers act on lines such as "shot NAME" and "key KEYS".

// POSTs args as JSON to one of the app's own paths (/__ipc/..., /__shell/...).
const postJson = (path, args) =>
  fetch(path, { method: 'POST', headers: { 'X-Tarnsight-IPC': '1', 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
// Calls the back-end command of that name.
const post = (command, args) => postJson('/__ipc/' + command, args);
const log = (line) => post('e2e_log', { line });
const fail = (what) => log('FAIL ' + what);
const quit = (code) => post('e2e_quit', { code });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Asks test (which may answer a promise) every 50 ms until it holds, at least
// ms long; past that logs the failure and answers false.
const until = async (test, failure, ms = 30000) => {
  for (let waited = 0; waited < ms; waited += 50) {
    if (await test()) return true;
    await sleep(50);
  }
  await fail(failure);
  return false;
};
// until, with the failure "timed out waiting for WHAT".
const waitFor = (what, test, ms = 30000) => until(test, 'timed out waiting for ' + what, ms);

const $ = (s) => document.querySelector(s);
const $$ = (s) => Array.from(document.querySelectorAll(s));
// The text of the first element matching s; null when there is none, so that
// using it as text fails the check.
const text = (s) => ($(s) ? $(s).textContent : null);
// Clicks the first element matching selector whose text holds label.
const click = (selector, label) => $$(selector).find((el) => el.textContent.includes(label))?.click();

// Runs a check's steps, which end the app themselves when they get through; an
// exception fails the check and ends the app with exit status 1.
const runCheck = async (steps) => {
  try {
    await steps();
  } catch (e) {
    await fail('exception ' + e);
    await quit(1);
  }
};
