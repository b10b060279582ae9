// The helpers every page script of the real-window checks uses. run-check puts
// this file in front of tests/gui/NAME.js (bench/ui/hex_first_page.sh in front
// of its own page), after a line naming the check's home folder, and the test
// executable runs them as one script in the main window once the page's host
// object exists. What the page logs goes to the app's standard output:
// run-check fails on a line starting "FAIL", and the drivers act on lines such
// as "shot NAME" and "key KEYS" (driver-helpers.sh).
//
// No step sleeps for a state: each waits for it, polling, with an overall
// limit (30 s unless a step says more), and fails naming what it waited for.
//   guiHome                        the check's private home folder (run-check)
//   post(command, args)            calls the back-end command
//   log(line), fail(what), quit(code)
//   until(test, failure, ms)       polls test (which may answer a promise) until
//                                  it holds; past ms logs "FAIL failure" and
//                                  answers false
//   waitFor(what, test, ms)        until, failing "timed out after N s waiting
//                                  for WHAT"
//   frames(n)                      waits until the page has drawn n more frames
//   steady(what, el)               waits until el stays where it is for two
//                                  frames (a scroll has ended)
//   acked(name, what, ms)          waits until the driver answered name (its
//                                  ack NAME: the file ack-NAME in guiHome)
//   ask(line, name, ms)            logs line and waits until the driver answers
//                                  name
//   shot(name)                     a screenshot of what the page has drawn,
//                                  build/gui-shots/NAME.png, taken once this
//                                  answers (names are unique within a check)
//   $, $$, text, click             the page's elements
//   runCheck(steps)                runs the check's steps

// POSTs args as JSON to one of the app's own paths (/__ipc/..., /__shell/...).
const postJson = (path, args) =>
  fetch(path, { method: 'POST', headers: { 'X-Tarnsight-IPC': '1', 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
// Calls the back-end command of that name.
const post = (command, args) => postJson('/__ipc/' + command, args);
const log = (line) => post('e2e_log', { line });
const fail = (what) => log('FAIL ' + what);
const quit = (code) => post('e2e_quit', { code });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Asks test every 50 ms until it holds, for ms by the clock however long each
// answer takes (an answer still pending at the limit counts as no); past that
// logs the failure and answers false.
const until = async (test, failure, ms = 30000) => {
  const end = performance.now() + ms;
  for (;;) {
    const left = Math.max(0, end - performance.now());
    const held = await new Promise((done, failed) => {
      const timer = setTimeout(() => done(false), left);
      Promise.resolve()
        .then(test)
        .then((v) => done(v), failed)
        .finally(() => clearTimeout(timer));
    });
    if (held) return true;
    if (performance.now() >= end) break;
    await sleep(50);
  }
  await fail(failure);
  return false;
};
// until, with the failure "timed out after N s waiting for WHAT".
const waitFor = (what, test, ms = 30000) => until(test, `timed out after ${ms / 1000} s waiting for ${what}`, ms);

const frames = async (n = 2) => {
  for (let i = 0; i < n; i += 1) await new Promise((done) => requestAnimationFrame(done));
};
const steady = (what, el) => {
  let before = '';
  return waitFor(what + ' to stay in place', async () => {
    await frames(1);
    const now = JSON.stringify(el.getBoundingClientRect());
    const still = now === before;
    before = now;
    return still;
  });
};

const acked = (name, what, ms = 60000) =>
  waitFor(what, async () => (await post('file_size', { path: guiHome + '/ack-' + name })).status === 200, ms);
const ask = async (line, name, ms = 60000) => {
  await log(line);
  return acked(name, 'the driver to answer "' + line + '"', ms);
};
const shot = async (name) => {
  await frames(2);
  return ask('shot ' + name, 'shot-' + name);
};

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
