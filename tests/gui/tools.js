// The tools in the real window: File Hashes of the launch file, the Review
// Sheet with its hash, Print and Save HTML…, the Settings dialog turning the
// right-click entry on, and F1 help with a search. tools.sh fills in @SHEET@
// (where the sheet is saved) and checks the hash, the saved sheet, the print
// signal and the desktop entries.
runCheck(async () => {
  const button = (label) => $$('.modal-btn').find((b) => b.textContent === label);
  const menu = (top, item) => {
    $$('.menubar .menu-label').find((l) => l.textContent === top).click();
    $$('.menu.open .menu-item').find((i) => i.querySelector('.menu-item-text').textContent === item).click();
  };
  await waitFor('the report', () => $('.insp .tab-bar'));
  menu('Tools', 'File Hashes…');
  await waitFor('the hashes', () => $$('.hash-value').length === 2 && !$('.hash-value.pending'), 60000);
  const [sha256, sha1] = $$('.hash-value').map((v) => v.textContent);
  if (!/^[0-9a-f]{64}$/.test(sha256) || !/^[0-9a-f]{40}$/.test(sha1)) await fail('hashes ' + sha256 + ' ' + sha1);
  if ($('.tool-progress').textContent !== 'Compare with the hash the publisher lists on its download page.') await fail('progress line');
  await log('hash-expect ' + sha256 + ' ' + sha1);
  await shot('tools-hashes');
  button('Close').click();

  menu('Tools', 'Review Sheet…');
  const sheetHash = () => {
    const root = $('.review-preview') && $('.review-preview').shadowRoot;
    const row = root && Array.from(root.querySelectorAll('.ident tr')).find((tr) => tr.querySelector('th').textContent === 'SHA-256');
    return row ? row.querySelector('td').textContent : '';
  };
  await waitFor('the review sheet', () => sheetHash() !== '');
  await waitFor('the review sheet hash', () => sheetHash() === sha256, 60000);
  if ($('.review-body .tool-progress').textContent !== '') await fail('review progress line ' + $('.review-body .tool-progress').textContent);
  await shot('tools-review');
  const iframes = $$('iframe').length;
  button('Print / Save as PDF').click();
  await waitFor('the print frame', () => $$('iframe').length === iframes + 1);
  await acked('print', 'the print signal');
  // The test executable answers the print signal without a dialog, so the
  // frame's printing never ends by itself; its end is reported here.
  const frame = $$('iframe').pop();
  if (frame) frame.contentWindow.dispatchEvent(new Event('afterprint'));
  if ($$('iframe').length !== iframes) await fail('the print frame stayed after printing');
  window.__vantorE2E = { answers: ['@SHEET@'] };
  button('Save HTML…').click();
  await waitFor('the sheet saved', () => button('Saved'));
  await log('sheet-expect');
  button('Close').click();

  await log('key ctrl+comma');
  await waitFor('the settings dialog', () => $('.settings-v2'));
  const boxes = () => $$('.set-check');
  await waitFor('the Integration box', () => boxes().length === 4 && !boxes()[3].disabled);
  if (boxes()[3].checked) await fail('the right-click entry starts on');
  boxes()[3].click();
  await shot('tools-settings');
  $('.modal-btn.primary').click();
  await waitFor('the settings dialog closed', () => !$('.settings-v2'));
  await ask('entries-expect', 'entries');

  await log('key F1');
  await waitFor('the help window', () => $('.help-window'));
  const input = $('.help-search-input');
  input.value = 'shortcuts';
  input.dispatchEvent(new Event('input'));
  const found = $$('.help-page-link').map((b) => b.dataset.page).join(',');
  if (found !== 'ref-shortcuts') await fail('help search found ' + found);
  $('.help-page-link').click();
  if ($('.help-article h1').textContent !== 'Keyboard shortcuts') await fail('help article ' + $('.help-article h1').textContent);
  await shot('tools-help');
  await log('tools checks done');
  await quit(0);
});
