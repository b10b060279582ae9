// The sample installer's Script tab: the decompiled script, a block of kind
// "text", is shown line by line with its tabs, not as one paragraph of
// line-feed tokens.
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
  const tab = (title) => [...document.querySelectorAll('.insp .tab')].find((t) => t.textContent.trim() === title);
  try {
    if (!(await until(() => tab('Script'), 'the report has no Script tab'))) throw 'no report';
    tab('Script').click();
    if (!(await until(() => document.querySelector('.insp-body pre.blk-text'), 'the Script tab shows no text block'))) throw 'no block';
    const pre = document.querySelector('.insp-body pre.blk-text');
    const text = pre.textContent;
    const lines = text.split('\n');
    await log(`script: ${lines.length} lines, ${text.length} characters; first lines: ${lines.slice(0, 3).join(' | ')}`);
    if (text.includes('⟨U+000A⟩') || text.includes('⟨U+000D⟩') || text.includes('⟨U+0009⟩')) await log('FAIL the script shows line breaks or tabs as tokens');
    if (lines.length < 10) await log('FAIL the script has fewer than 10 lines: ' + lines.length);
    // Laid out as lines: the block is many line heights tall (or scrolls).
    const lineHeight = parseFloat(getComputedStyle(pre).lineHeight);
    if (!(pre.scrollHeight > 5 * lineHeight)) await log(`FAIL the block is ${pre.scrollHeight} px tall with ${lineHeight} px lines`);
    await log('shot text-blocks');
    await sleep(1500);
    await post('e2e_quit', { code: 0 });
  } catch (e) {
    await log('FAIL exception ' + e);
    await post('e2e_quit', { code: 1 });
  }
})();
