// Deploy cards that agree with themselves, in the real window: the 32-bit MSI
// whose launch condition rules out 64-bit Windows says so in its Architecture
// row too; the NSIS uninstaller offers its silent uninstall and no install;
// the MSIX package's card asks for no detection rule. Change lines show their
// context without a leading "As". With the corpus, a transform that changes no
// declared change counts its table edits in the headline, and its own report
// keeps the product code it applies to apart from the version.
runCheck(async () => {
  await waitFor('the shell', () => $('.app-shell'));
  const drop = (paths) => window.__tarnsightHost.deliver('drag', JSON.stringify({ type: 'drop', paths, folders: [] }));
  const rows = () => $$('.session-host .ov-deploy-row').map((r) => ({
    key: r.querySelector('.ov-deploy-key')?.textContent,
    value: r.querySelector('.ov-deploy-value')?.textContent,
    state: r.querySelector('.ov-req')?.textContent,
  }));
  const commands = () => $$('.session-host .ov-cmd:not(.ov-deploy-row)').map((c) => [c.querySelector('.ov-cmd-label').textContent, c.querySelector('.ov-cmd-line code')?.textContent ?? null]);
  const show = async (name) => {
    const i = $$('.session-tab-label').findIndex((l) => l.textContent === name);
    $$('.session-tab')[i].click();
    await waitFor(`the card of ${name}`, () => $('.session-host .ov-deploy') && text('.session-host .insp-path')?.endsWith(name), 60000);
  };

  drop(['@WORK@/x86only.msi', '@WORK@/dep-uninst.exe', '@WORK@/app.msix']);
  await waitFor('three tabs', () => $$('.session-tab').length === 3, 60000);

  await show('x86only.msi');
  const arch = rows().find((r) => r.key === 'Architecture');
  await log('x86only.msi Architecture: ' + JSON.stringify(arch));
  if (!arch || !arch.value.startsWith('32-bit package: installs on 32-bit Windows only') || arch.state !== 'blocks the install on 64-bit Windows 10/11')
    await fail('the Architecture row does not follow the launch condition');
  const context = $$('.session-host .ov-change-line.context').map((l) => l.textContent);
  await log('context lines: ' + context.join(' | '));
  if (!context.includes('for all users')) await fail('no context line reads "for all users"');
  if ($$('.session-host .ov-change-line b').some((b) => b.textContent === 'As')) await fail('a bold "As" stands before a context');
  await shot('deploy-card-x86only');

  await show('dep-uninst.exe');
  await log('dep-uninst.exe commands: ' + JSON.stringify(commands()));
  if (JSON.stringify(commands()) !== JSON.stringify([['Silent uninstall', 'dep-uninst.exe /S']])) await fail('the uninstaller offers more than its silent uninstall');
  await shot('deploy-card-uninstaller');

  await show('app.msix');
  const gaps = text('.session-host .ov-deploy-gaps') ?? '';
  const detection = rows().find((r) => r.key === 'Detection');
  await log(`app.msix gaps: ${gaps}; detection: ${JSON.stringify(detection)}`);
  if (gaps.includes('a detection rule')) await fail('the MSIX card asks for a detection rule');
  if (!detection || detection.value !== 'No rule from the file') await fail('the MSIX card has no Detection row');
  await shot('deploy-card-msix');

  if ('@MST@' !== '') {
    drop(['@MST@', '@MSI@']);
    await waitFor('the transform comparison', () => $('.cmp.cmp-transform .cmp-summary'), 60000);
    const summary = text('.cmp.cmp-transform .cmp-summary');
    await log('transform headline: ' + summary);
    if (summary === 'The transform changes nothing the package does.' && $('.cmp-edits .vt-row')) await fail('a transform with table edits says it changes nothing');
    await shot('deploy-card-transform');
    // The transform on its own: the product code it applies to and the version, apart.
    drop(['@MST@']);
    const applies = () => $$('.session-host .ov-fact').find((f) => f.querySelector('.ov-fact-label').textContent === 'Applies to');
    await waitFor('the transform report', () => applies(), 60000);
    const value = applies().querySelector('.ov-fact-value').textContent;
    await log('Applies to: ' + value);
    if (!/^\{[0-9A-F-]{36}\} \S/.test(value)) await fail('the code and version of Applies to run together: ' + value);
    await shot('deploy-card-applies-to');
  } else {
    await log('no corpus: the transform headline is not looked at');
  }
  await log('deploy-cards checks done');
  await quit(0);
});
