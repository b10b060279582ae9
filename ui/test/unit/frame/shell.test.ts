import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FileRef } from '../../../src/host/file-ref';
import type { HostApi } from '../../../src/host/host-api';
import type { Report } from '../../../src/model/report';
import { loadRecents } from '../../../src/settings/recents';
import { resetSettingsCache, updateSettings } from '../../../src/settings/settings';
import { AppShell, scanCsvFileName, splitChain } from '../../../src/shell/app-shell';
import { isNewerReport, SessionPane, type PaneCallbacks } from '../../../src/shell/session-pane';
import { deferred, fakeHost, flush, reportOf } from '../fake-host';

const file = (name: string): FileRef => ({ name, path: `/files/${name}`, size: 10 });
const key = (
  k: string,
  opts: KeyboardEventInit = {},
  target: EventTarget = document.activeElement ?? window,
) =>
  target.dispatchEvent(
    new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...opts }),
  );

beforeEach(() => {
  localStorage.clear();
  resetSettingsCache();
  document.body.replaceChildren();
});

function paneWith(host: HostApi): SessionPane {
  const cb: PaneCallbacks = {
    changed: vi.fn(),
    openInNewTab: vi.fn(),
    stepIn: vi.fn(),
    compareWith: vi.fn(),
    compareViaDialogs: vi.fn(),
    openReportInNewTab: vi.fn(),
    scanViaDialog: vi.fn(),
  };
  return new SessionPane(host, cb);
}

describe('SessionPane', () => {
  it('shows only the latest reading, and records only read files', async () => {
    const first = deferred<Report>();
    const second = deferred<Report>();
    const host = fakeHost({
      inspect: vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise),
    });
    const pane = paneWith(host);
    void pane.open(file('one.msi'));
    expect(pane.state.kind).toBe('loading');
    expect(pane.el.textContent).toContain('Reading one.msi');
    expect(pane.el.textContent).toContain('Read only. Nothing from the installer is run.');
    void pane.open(file('two.msi'));
    second.resolve(reportOf('two.msi'));
    await flush();
    first.resolve(reportOf('one.msi'));
    await flush();
    expect(pane.title).toBe('two.msi');
    expect(pane.windowTitle).toBe('two.msi - Tarnsight');
    expect(loadRecents().map((e) => e.name)).toEqual(['two.msi']);
  });

  it('drops a late answer after going home', async () => {
    const reading = deferred<Report>();
    const pane = paneWith(fakeHost({ inspect: vi.fn(() => reading.promise) }));
    void pane.open(file('one.msi'));
    pane.showHome('home');
    reading.resolve(reportOf('one.msi'));
    await flush();
    expect(pane.isHome).toBe(true);
    expect(pane.windowTitle).toBe('Tarnsight');
    expect(loadRecents()).toEqual([]);
  });

  it('shows a failure with the file name and the sentence', async () => {
    const pane = paneWith(
      fakeHost({ inspect: vi.fn(async () => Promise.reject('Not an installer.')) }),
    );
    await pane.open(file('bad.exe'));
    expect(pane.state.kind).toBe('error');
    expect(pane.title).toBe('bad.exe');
    expect(pane.el.querySelector('.load-problem-title')!.textContent).toBe(
      "Couldn't inspect this file",
    );
    expect(pane.el.querySelector('.load-problem-detail')!.textContent).toBe('Not an installer.');
  });

  it('puts the older version first unless swapped', async () => {
    const host = fakeHost({
      inspect: vi.fn(async (p: string) =>
        p.endsWith('new.msi')
          ? reportOf('new.msi', 'msi', '2.0')
          : reportOf('old.msi', 'msi', ' 1.5 '),
      ),
    });
    const pane = paneWith(host);
    await pane.compare({ file: file('new.msi') }, { file: file('old.msi') });
    expect(vi.mocked(host.compareReports).mock.calls[0]!.map((r) => r.file.name)).toEqual([
      'old.msi',
      'new.msi',
    ]);
    expect(pane.title).toBe('old.msi vs new.msi');
    pane.compareView!.cb.swap();
    await flush();
    expect(vi.mocked(host.compareReports).mock.calls[1]!.map((r) => r.file.name)).toEqual([
      'new.msi',
      'old.msi',
    ]);
    expect(host.inspect).toHaveBeenCalledTimes(2);
  });

  it('compares versions only when both are plain dotted numbers', () => {
    expect(isNewerReport(reportOf('a', 'msi', '2.0'), reportOf('b', 'msi', '1.5.9'))).toBe(true);
    expect(isNewerReport(reportOf('a', 'msi', '2.0-beta'), reportOf('b', 'msi', '1.5'))).toBe(
      false,
    );
    expect(isNewerReport(reportOf('a', 'msi', '1.0'), reportOf('b', 'msi', '1.0.0'))).toBe(false);
  });

  it('still compares when the transform edits cannot be read', async () => {
    const host = fakeHost({ transformEdits: vi.fn(async () => Promise.reject('No edits.')) });
    const pane = paneWith(host);
    await pane.applyTransform(
      { report: reportOf('app.msi'), path: '/files/app.msi' },
      file('custom.mst'),
    );
    expect(pane.state.kind).toBe('compare');
    expect(pane.compareView!.transform).toEqual({
      mst: 'custom.mst',
      edits: null,
      editsError: 'No edits.',
    });
    expect(pane.title).toBe('app.msi + custom.mst');
  });

  it('cancels its own scan when it goes home', async () => {
    const host = fakeHost({
      scanFolder: vi.fn(() => Object.assign(new Promise<never>(() => undefined), { scanId: 9 })),
    });
    const pane = paneWith(host);
    void pane.scan('C:\\share\\A&B');
    expect(pane.title).toBe('Scan: A&B');
    pane.showHome();
    expect(host.cancelScan).toHaveBeenCalledWith(9);
  });
});

describe('AppShell', () => {
  function started(overrides: Partial<HostApi> = {}, search = '') {
    const host = fakeHost(overrides);
    const root = document.createElement('div');
    document.body.appendChild(root);
    const shell = new AppShell(host, root);
    shell.start(search);
    return { host, shell, root };
  }

  it('starts dark with the menu bar, a hidden strip and the home screen', () => {
    const { root, host } = started();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(Array.from(root.querySelectorAll('.menu-label')).map((l) => l.textContent)).toEqual([
      'File',
      'View',
      'Tools',
      'Help',
    ]);
    expect((root.querySelector('.session-tabs') as HTMLElement).hidden).toBe(true);
    expect(root.querySelectorAll('.session-grid .session')).toHaveLength(4);
    expect(host.titles.at(-1)).toBe('Tarnsight');
  });

  it('closes tabs as the strip rules say', () => {
    const { shell } = started();
    shell.newTab();
    shell.newTab();
    expect(shell.active).toBe(2);
    shell.closeTab(2);
    expect(shell.active).toBe(1);
    shell.newTab();
    shell.selectTab(1);
    shell.closeTab(1);
    expect(shell.active).toBe(1);
    expect(shell.tabs).toHaveLength(2);
    shell.closeTab(0);
    expect(shell.active).toBe(0);
    shell.closeTab(0);
    expect(shell.tabs).toHaveLength(1);
    expect(shell.tabs[0]!.isHome).toBe(true);
  });

  it('cycles with wrap-around and ignores a single tab', () => {
    const { shell } = started();
    shell.cycleTab(1);
    expect(shell.active).toBe(0);
    shell.newTab();
    shell.newTab();
    shell.cycleTab(1);
    expect(shell.active).toBe(0);
    shell.cycleTab(-1);
    expect(shell.active).toBe(2);
  });

  it('routes drops: three files, an msi with its transform, two installers', () => {
    const { shell } = started();
    const opened = vi.spyOn(SessionPane.prototype, 'open').mockResolvedValue();
    const applied = vi.spyOn(SessionPane.prototype, 'applyTransform').mockResolvedValue();
    const compared = vi.spyOn(SessionPane.prototype, 'compare').mockResolvedValue();
    shell.onDrop([file('a.exe'), file('b.msi'), file('c.msp')]);
    expect(shell.tabs).toHaveLength(3);
    expect(opened.mock.calls.map((c) => c[0].name)).toEqual(['a.exe', 'b.msi', 'c.msp']);
    expect(opened.mock.contexts[0]).toBe(shell.tabs[0]);
    shell.onDrop([file('t.MST'), file('p.msi')]);
    expect(applied.mock.calls[0]![0]).toEqual({ file: file('p.msi') });
    expect(applied.mock.calls[0]![1]).toEqual(file('t.MST'));
    shell.onDrop([file('x.msi'), file('y.msi')]);
    expect(compared.mock.calls[0]!.slice(0, 2)).toEqual([
      { file: file('x.msi') },
      { file: file('y.msi') },
    ]);
    vi.restoreAllMocks();
  });

  it('keeps its files in the session list and opens them again after a restart', async () => {
    const first = started({ inspect: vi.fn(async (path: string) => reportOf(path.slice(7))) });
    await first.shell.tabs[0]!.open(file('one.msi'));
    first.shell.openInNewTab(file('two.exe'));
    first.shell.newTab();
    await flush();
    expect(JSON.parse(localStorage.getItem('tarnsight.session.main')!)).toHaveLength(2);
    document.body.replaceChildren();

    // Restarted: the files come back, as new reports, before a hand-over.
    let handOver: (f: FileRef) => void = () => undefined;
    const again = started(
      {
        inspect: vi.fn(async (path: string) => reportOf(path.slice(7))),
        onOpenFile: vi.fn((h: (f: FileRef) => void) => {
          handOver = h;
          return () => undefined;
        }),
      },
      '?window=main&restarted=reopen',
    );
    handOver(file('three.msi'));
    await flush();
    expect(again.shell.tabs.map((t) => t.title)).toEqual(['one.msi', 'two.exe', 'three.msi']);
    expect(again.host.inspect).toHaveBeenCalledWith('/files/one.msi');
    expect(document.querySelector('.modal-body')!.textContent).toBe(
      'The view stopped and was restarted; your files were opened again.',
    );
    document.body.replaceChildren();

    // A second stop within a minute: the notice only.
    const loop = started({}, '?window=main&restarted=notice');
    expect(loop.shell.tabs).toHaveLength(1);
    expect(loop.host.inspect).not.toHaveBeenCalled();
    expect(document.querySelector('.modal-body')!.textContent).toContain('not opened again');
  });

  it("keys the session list by window and forgets other windows' lists on a fresh start", () => {
    localStorage.setItem('tarnsight.session.win-5', '[{"kind":"file","path":"/a","name":"a"}]');
    localStorage.setItem('tarnsight.session.main', '"not a list"');
    started({}, '?window=win-5');
    expect(localStorage.getItem('tarnsight.session.win-5')).toBe('[]');
    localStorage.setItem('tarnsight.session.win-5', '[]');
    started({}, '');
    expect(localStorage.getItem('tarnsight.session.win-5')).toBeNull();
    expect(localStorage.getItem('tarnsight.session.main')).toBe('[]');
  });

  it('scans a dropped folder in the tab a result goes to and says why a hand-over opens nothing', () => {
    const { shell } = started();
    const scanned = vi.spyOn(SessionPane.prototype, 'scan').mockResolvedValue();
    const opened = vi.spyOn(SessionPane.prototype, 'open').mockResolvedValue();
    shell.onDrop([file('a.exe')], ['/d/kits']);
    expect(scanned.mock.calls).toEqual([['/d/kits', true]]);
    expect(scanned.mock.contexts[0]).toBe(shell.tabs[0]);
    expect(opened.mock.contexts[0]).toBe(shell.tabs[1]);
    vi.restoreAllMocks();
    shell.showOpenProblem("Tarnsight can't open /x/gone.msi: no such file");
    expect(document.querySelector('.modal-title')!.textContent).toBe("Couldn't open the file");
    expect(document.querySelector('.modal-body')!.textContent).toBe(
      "Tarnsight can't open /x/gone.msi: no such file",
    );
  });

  it('offers Cancel on leaving, and from File → Exit makes leaving its primary button', () => {
    const { shell, host } = started();
    shell.newTab();
    shell.exit();
    const labels = () =>
      Array.from(document.querySelectorAll('.modal-btn')).map((b) => b.textContent);
    expect(labels()).toEqual(['Cancel', 'Close current tab', 'Close all tabs']);
    expect(document.activeElement!.textContent).toBe('Close all tabs');
    (document.querySelector('.modal-btn') as HTMLElement).click();
    expect(shell.tabs).toHaveLength(2);
    expect(host.closeWindow).not.toHaveBeenCalled();
    shell.exit();
    (document.activeElement as HTMLElement).click();
    expect(host.closeWindow).toHaveBeenCalledOnce();
  });

  it('asks before closing a window with two tabs, unless told not to', () => {
    const { shell, host } = started();
    expect(shell.handleWindowClose()).toBe(true);
    shell.newTab();
    expect(shell.handleWindowClose()).toBe(false);
    expect(document.querySelector('.modal-title')!.textContent).toBe('Close window');
    expect(document.querySelector('.modal-body')!.textContent).toBe(
      '2 tabs are open. Do you want to close all tabs, or just the current tab?',
    );
    expect(document.activeElement!.textContent).toBe('Close current tab');
    (document.activeElement as HTMLElement).click();
    expect(shell.tabs).toHaveLength(1);
    shell.newTab();
    updateSettings({ confirmCloseTabs: false });
    shell.exit();
    expect(host.closeWindow).toHaveBeenCalledOnce();
  });

  it('explains the tools when no installer or no MSI is open', async () => {
    const { shell } = started();
    await shell.applyTransformDialog();
    expect(document.querySelector('.modal-title')!.textContent).toBe('Apply Transform');
    key('Escape');
    shell.withActiveInstaller(() => undefined);
    expect(document.querySelector('.modal-title')!.textContent).toBe('No installer open');
  });

  it('gives the launch file to the active tab and handed-over files new tabs', async () => {
    let handOver: (f: FileRef) => void = () => undefined;
    const { shell } = started({
      takeLaunchFile: vi.fn(async () => file('launch.msi')),
      onOpenFile: vi.fn((h: (f: FileRef) => void) => {
        handOver = h;
        return () => undefined;
      }),
    });
    await flush();
    expect(shell.tabs).toHaveLength(1);
    expect(shell.tabs[0]!.title).toBe('launch.msi');
    handOver(file('second.msi'));
    await flush();
    expect(shell.tabs.map((t) => t.title)).toEqual(['launch.msi', 'second.msi']);
  });

  it('selects an existing tab when stepping into the same payload again', async () => {
    const { shell, host } = started({
      inspectPayload: vi.fn(async () => ({
        report: reportOf('inner.msi'),
        path: '/tmp/inner.msi',
      })),
    });
    await shell.tabs[0]!.open(file('outer.exe'));
    const payload = {
      id: 'burn:ux:1',
      name: 'inner.msi',
      kind: 'msi',
      location: '',
      inspectable: true,
    };
    shell.stepIn(shell.tabs[0]!, payload);
    await flush();
    expect(shell.tabs[1]!.title).toBe('inner.msi');
    shell.selectTab(0);
    shell.stepIn(shell.tabs[0]!, payload);
    expect(shell.active).toBe(1);
    expect(host.inspectPayload).toHaveBeenCalledOnce();
  });

  it('handles the shortcuts only with the right modifiers', () => {
    const { shell } = started();
    key('t', { ctrlKey: true, shiftKey: true }, window);
    key('t', { ctrlKey: true, altKey: true }, window);
    expect(shell.tabs).toHaveLength(1);
    key('T', { ctrlKey: true }, window);
    expect(shell.tabs).toHaveLength(2);
    key('Tab', { ctrlKey: true }, window);
    expect(shell.active).toBe(0);
    key('w', { ctrlKey: true }, window);
    expect(shell.tabs).toHaveLength(1);
  });

  it('moves to the previous tab by Ctrl+Shift+Tab in either form the web views send', () => {
    const { shell } = started();
    shell.newTab();
    shell.newTab();
    expect(shell.active).toBe(2);
    // WebKitGTK under X: Shift+Tab is the key sym ISO_Left_Tab, named "Unidentified".
    key('Unidentified', { code: 'Tab', ctrlKey: true, shiftKey: true }, window);
    expect(shell.active).toBe(1);
    key('Tab', { code: 'Tab', ctrlKey: true, shiftKey: true }, window);
    expect(shell.active).toBe(0);
    key('Tab', { code: 'Tab', ctrlKey: true }, window);
    expect(shell.active).toBe(1);
    key('Unidentified', { code: 'KeyQ', ctrlKey: true, shiftKey: true }, window);
    expect(shell.active).toBe(1);
  });

  it('drives the menu bar from the keyboard', () => {
    const { shell, root } = started();
    const labels = Array.from(root.querySelectorAll<HTMLElement>('.menu-label'));
    key('F10', { shiftKey: true }, window);
    expect(document.activeElement).not.toBe(labels[0]);
    key('F10', {}, window);
    expect(document.activeElement).toBe(labels[0]);
    key('ArrowLeft');
    expect(document.activeElement).toBe(labels[3]);
    expect(shell.openMenu).toBeNull();
    key('ArrowDown');
    expect(shell.openMenu).toBe('Help');
    expect(document.activeElement!.textContent).toBe('Contents' + 'F1');
    key('End');
    expect(document.activeElement!.textContent).toBe('About Tarnsight');
    key('ArrowRight');
    expect(shell.openMenu).toBe('File');
    expect(document.activeElement!.textContent).toBe('New Tab' + 'Ctrl+T');
    key('ArrowLeft');
    const web = Array.from(root.querySelectorAll<HTMLElement>('.menu-item')).find((i) =>
      i.textContent?.startsWith('Tarnsight on the Web'),
    )!;
    web.focus();
    key('Enter');
    expect(web.classList.contains('sub-open')).toBe(true);
    expect(document.activeElement!.textContent).toBe('Home Page');
    key('Escape');
    expect(document.activeElement).toBe(web);
    expect(shell.openMenu).toBe('Help');
    key('Escape');
    expect(shell.openMenu).toBeNull();
    expect(document.activeElement).toBe(labels[3]);
    key('F10', {}, window);
    expect(document.activeElement).toBe(labels[3]);
  });

  it('runs a menu item by click after closing the menus', () => {
    const { shell, root } = started();
    (root.querySelector('.menu-label') as HTMLElement).click();
    expect(shell.openMenu).toBe('File');
    const newTab = Array.from(root.querySelectorAll<HTMLElement>('.menu-item')).find((i) =>
      i.textContent?.startsWith('New Tab'),
    )!;
    newTab.click();
    expect(shell.openMenu).toBeNull();
    expect(shell.tabs).toHaveLength(2);
  });
});

describe('titles', () => {
  it.each([
    ['outer.exe → inner.msi', { prefix: 'outer.exe → ', leaf: 'inner.msi' }],
    ['a → b → c', { prefix: 'a → b → ', leaf: 'c' }],
    [' → only', null],
    ['plain', null],
  ])('splits %j', (title, parts) => {
    expect(splitChain(title)).toEqual(parts);
  });

  it('names the scan CSV after the folder', () => {
    expect(scanCsvFileName('Scan: A&B')).toBe('A_B - installer scan.csv');
    expect(scanCsvFileName('Scan: a  b (c)')).toBe('a  b _c_ - installer scan.csv');
  });
});
