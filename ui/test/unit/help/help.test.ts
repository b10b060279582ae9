import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { helpSections } from '../../../src/help/help-content';
import { pageMatches, visibleSections } from '../../../src/help/help-search';
import { openHelp } from '../../../src/help/help-window';
import { helpPrintDocument } from '../../../src/help/print-help';
import { showSupportDialog } from '../../../src/help/support-dialog';
import { fakeHost, flush } from '../fake-host';

const all = helpSections.flatMap((s) => s.pages);
const found = (q: string) => all.filter((p) => pageMatches(p, q)).map((p) => p.id);
const $ = <T extends HTMLElement = HTMLElement>(s: string) => document.querySelector<T>(s)!;
const press = (key: string) =>
  document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));

beforeEach(() => document.body.replaceChildren());
afterEach(() => press('Escape'));

describe('help content and search', () => {
  it('holds six sections and 26 pages with unique ids, each headed by a level-one heading', () => {
    expect(helpSections.map((s) => s.id)).toEqual([
      'welcome',
      'start',
      'using',
      'formats',
      'settings',
      'reference',
    ]);
    expect(all).toHaveLength(26);
    expect(new Set(all.map((p) => p.id)).size).toBe(26);
    for (const page of all) expect(page.html.startsWith('<h1>')).toBe(true);
    expect(all.filter((p) => p.html.includes('class="help-table"')).map((p) => p.id)).toEqual([
      'formats-exe',
      'ref-shortcuts',
    ]);
    expect(all.filter((p) => p.html.includes('class="help-glossary"')).map((p) => p.id)).toEqual([
      'welcome-labels',
    ]);
  });

  it('searches titles and keywords only', () => {
    expect(found("can't tell")).toEqual(['welcome-labels']);
    expect(found('cant')).toEqual(['welcome-labels']);
    expect(found('msi table')).toEqual(['using-tables', 'using-transforms']);
    expect(found('shortcuts')).toEqual(['ref-shortcuts']);
    expect(visibleSections('zzqx', 'ref-privacy')).toEqual([]);
    const tree = visibleSections('', 'ref-privacy');
    expect(tree.filter((s) => s.open).map((s) => s.section.id)).toEqual(['reference']);
    expect(visibleSections('hex', null).every((s) => s.open)).toBe(true);
  });

  it('prints an article with the product and title above it and the web host below', () => {
    const html = helpPrintDocument('ref-privacy')!;
    expect(html).toContain('<title>Privacy</title>');
    expect(html).toContain('Tarnsight · Privacy');
    expect(html).toContain('brindlecote.example');
    expect(helpPrintDocument('no-such-page')).toBeNull();
  });
});

describe('help window', () => {
  it('keeps Back/Forward history, re-targets an open window and closes on Escape', () => {
    const before = document.createElement('button');
    document.body.appendChild(before);
    before.focus();
    openHelp('ref-privacy');
    const back = $<HTMLButtonElement>('.help-tbtn[aria-label="Back"]');
    const forward = $<HTMLButtonElement>('.help-tbtn[aria-label="Forward"]');
    expect($('.help-article h1').textContent).toBe('Privacy');
    expect(back.disabled).toBe(true);
    openHelp();
    expect(document.querySelectorAll('.help-overlay')).toHaveLength(1);
    expect($('.help-article h1').textContent).toBe('Welcome to Tarnsight');
    back.click();
    expect($('.help-article h1').textContent).toBe('Privacy');
    expect(forward.disabled).toBe(false);
    $('.help-page-link[data-page="ref-shortcuts"]').click();
    expect(forward.disabled).toBe(true);
    expect($('.help-page-link.active').dataset['page']).toBe('ref-shortcuts');
    const input = $<HTMLInputElement>('.help-search-input');
    input.value = 'msi table';
    input.dispatchEvent(new Event('input'));
    expect(
      Array.from(document.querySelectorAll<HTMLElement>('.help-page-link')).map(
        (b) => b.dataset['page'],
      ),
    ).toEqual(['using-tables', 'using-transforms']);
    press('Escape');
    expect(document.querySelector('.help-overlay')).toBeNull();
    expect(document.activeElement).toBe(before);
    openHelp();
    expect($<HTMLButtonElement>('.help-tbtn[aria-label="Back"]').disabled).toBe(true);
    expect($<HTMLButtonElement>('.help-tbtn[aria-label="Forward"]').disabled).toBe(true);
  });
});

describe('support dialog', () => {
  it('lists the four web links and keeps the copy caption', async () => {
    const host = fakeHost({
      diagnostics: vi.fn(async () => 'Tarnsight 1.0.0'),
      openExternal: vi.fn(async () => Promise.reject('refused')),
    });
    showSupportDialog(host);
    expect(
      Array.from(document.querySelectorAll('.support-link-label')).map((l) => l.textContent),
    ).toEqual(['Home Page', 'Release Notes', 'Get Help', 'Report a Problem']);
    expect(document.activeElement?.textContent).toBe('Close');
    const copy = Array.from(document.querySelectorAll<HTMLButtonElement>('.modal-btn')).find(
      (b) => b.textContent === 'Copy diagnostics',
    )!;
    copy.click();
    await flush();
    // jsdom offers no clipboard: the copy fails and the dialog stays.
    expect(copy.textContent).toBe("Couldn't copy");
    $('.support-link').click();
    await flush();
    const titles = Array.from(document.querySelectorAll('.modal-title')).map((t) => t.textContent);
    expect(titles).toEqual(['Support', "Couldn't open link"]);
    expect(document.querySelectorAll('.modal-body')[1]!.textContent).toBe(
      "Your browser couldn't be opened for:https://brindlecote.example/tarnsight",
    );
  });
});
