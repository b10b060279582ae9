// The sample installer's Script tab: the decompiled script, a block of kind
// "text", is shown line by line with its tabs, not as one paragraph of
// line-feed tokens.
runCheck(async () => {
  const tab = (title) => [...document.querySelectorAll('.insp .tab')].find((t) => t.textContent.trim() === title);
  if (!(await until(() => tab('Script'), 'the report has no Script tab'))) throw 'no report';
  tab('Script').click();
  if (!(await until(() => document.querySelector('.insp-body pre.blk-text'), 'the Script tab shows no text block'))) throw 'no block';
  const pre = document.querySelector('.insp-body pre.blk-text');
  const script = pre.textContent;
  const lines = script.split('\n');
  await log(`script: ${lines.length} lines, ${script.length} characters; first lines: ${lines.slice(0, 3).join(' | ')}`);
  if (script.includes('⟨U+000A⟩') || script.includes('⟨U+000D⟩') || script.includes('⟨U+0009⟩')) await fail('the script shows line breaks or tabs as tokens');
  if (lines.length < 10) await fail('the script has fewer than 10 lines: ' + lines.length);
  // Laid out as lines: the block is many line heights tall (or scrolls).
  const lineHeight = parseFloat(getComputedStyle(pre).lineHeight);
  if (!(pre.scrollHeight > 5 * lineHeight)) await fail(`the block is ${pre.scrollHeight} px tall with ${lineHeight} px lines`);
  await shot('text-blocks');
  await quit(0);
});
