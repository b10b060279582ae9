// The inspector in the real window on the Demo App package: header, tabs in
// order, the Files tab, Options and Hex, and Extract all into a queued folder.
runCheck(async () => {
  await waitFor('the report', () => $('.insp .tab-bar'));
  if (text('.overview-title') !== 'd.msi') await fail('title ' + text('.overview-title'));
  if (!text('.insp-kind').includes('(MSI)')) await fail('kind line ' + text('.insp-kind'));
  if (!$$('.insp-kind .tag').some((t) => / KB$| B$/.test(t.textContent))) await fail('no size tag');
  if (text('.sig-pill .sig-text') !== 'Not signed') await fail('pill ' + text('.sig-pill .sig-text'));
  const ids = $$('.insp .tab').map((t) => t.dataset.tab);
  if (ids[0] !== 'x-overview' || ids[1] !== 'x-options' || ids.at(-1) !== 'x-hex' || !ids.includes('files')) await fail('tabs ' + ids.join(','));
  if (ids.includes('x-embedded') && ids.indexOf('x-embedded') !== ids.length - 2) await fail('Embedded not before Hex');
  await log('tabs ' + ids.join(','));
  await shot('inspector-overview');

  $('.insp .tab[data-tab="files"]').click();
  await waitFor('the files table', () => $('.insp-body .vt-row'));
  if (text('.insp-body .blk-count') !== '3 rows') await fail('files count ' + text('.insp-body .blk-count'));
  const body = $('.insp-body').getBoundingClientRect();
  const table = $('.insp-body .vt').getBoundingClientRect();
  if (table.bottom < body.bottom - 80) await fail('the files table does not fill the body');
  await shot('inspector-files');

  // Extract all into the folder the automation queue names.
  const folder = text('.insp-path').replace(/\/[^/]*$/, '') + '/out';
  window.__vantorE2E = window.__vantorE2E || { answers: [] };
  window.__vantorE2E.answers.push(folder);
  $$('.insp-body button').find((b) => b.textContent.startsWith('Extract all files')).click();
  await waitFor('the extraction result', () => $('.modal-title') && /^Extracted/.test($('.modal-title').textContent), 60000);
  if (text('.modal-title') !== 'Extracted all 3 files') await fail('result ' + text('.modal-title'));
  if (!$$('.modal button').some((b) => b.textContent === 'Open folder')) await fail('no Open folder button');
  await shot('inspector-extracted');
  $$('.modal button').find((b) => b.textContent !== 'Open folder').click();
  await waitFor('the dialog closed', () => !$('.modal'));

  // Options asks the back end once and shows its answer or its failure.
  $('.insp .tab[data-tab="x-options"]').click();
  await waitFor('the options answer', () => $('.opt') && !$('.opt-loading'), 90000);
  await log('options: ' + text('.opt-content').slice(0, 120));
  await shot('inspector-options');

  // Hex: the bytes of a row of evidence go through the hex view.
  $('.insp .tab[data-tab="x-hex"]').click();
  await waitFor('the hex view', () => $('.insp-body .hex-view'));
  await shot('inspector-hex');
  await log('inspector checks done');
  await quit(0);
});
