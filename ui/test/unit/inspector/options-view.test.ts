import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { OptionEffect, OptionsMap, PropertyOption, Report } from '../../../src/model/report';
import { OptionsView, optionsSummary } from '../../../src/views/inspector/options-view';
import { deferred, fakeHost, flush, reportOf } from '../fake-host';

const effect = (values: string[], extra: Partial<OptionEffect> = {}): OptionEffect => ({
  values,
  summary: `with ${values.join(',')}`,
  certainty: 'certain',
  turnsOff: [],
  turnsOn: [],
  changes: [],
  blocksInstall: false,
  ...extra,
});
const prop = (name: string, extra: Partial<PropertyOption> = {}): PropertyOption => ({
  name,
  secure: false,
  usedIn: ['LaunchCondition'],
  truthOnly: false,
  effects: [],
  ...extra,
});
const answer = (properties: PropertyOption[], extra: Partial<OptionsMap> = {}): OptionsMap => ({
  kind: 'msi',
  properties,
  unread: [],
  notTried: [],
  runs: 3,
  millis: 1000,
  ...extra,
});

function open(map: OptionsMap | Promise<OptionsMap>, report: Report = reportOf('d.msi')) {
  const host = fakeHost({ optionsMap: vi.fn(() => Promise.resolve(map)) });
  const view = new OptionsView(host, report, '/files/d.msi');
  const body = document.createElement('div');
  document.body.appendChild(body);
  view.render(body);
  return { host, view, body };
}

const command = (body: HTMLElement) => body.querySelector('.opt-command')!.textContent;
const use = (body: HTMLElement, prop: string, value?: string) =>
  Array.from(body.querySelectorAll<HTMLElement>('.opt-use')).find(
    (b) => b.dataset['prop'] === prop && b.dataset['value'] === value,
  )!;

beforeEach(() => document.body.replaceChildren());

describe('options view', () => {
  it('words the summary for MSI and Inno answers', () => {
    const twelve = Array.from({ length: 12 }, (_, i) => prop(`P${i}`));
    expect(optionsSummary(answer(twelve, { runs: 40, millis: 7260 }), false)).toBe(
      '12 properties · 40 what-if analyses in 7.3 s',
    );
    expect(optionsSummary(answer([prop('A')], { runs: 2, millis: 40 }), false)).toBe(
      '1 property · 2 what-if analyses in 0.0 s',
    );
    expect(optionsSummary(answer([prop('icons', { group: 'task' })]), true)).toBe(
      '1 wizard choice',
    );
    expect(optionsSummary(answer([], { note: 'interim' }), false)).toBe('');
  });

  it('keeps a changed choice in place, drops it on Default and puts it back at the end', async () => {
    const { body, host } = open(
      answer([
        prop('A', { effects: [effect(['1']), effect(['2'])] }),
        prop('B', { default: '', effects: [effect(['x y'])] }),
      ]),
    );
    await flush();
    expect(host.optionsMap).toHaveBeenCalledWith('/files/d.msi', []);
    expect(command(body)).toBe('msiexec /i "d.msi" /qn /norestart');
    const reset = body.querySelector<HTMLElement>('.opt-reset')!;
    expect(reset.style.visibility).toBe('hidden');
    use(body, 'A', '1').click();
    use(body, 'B', 'x y').click();
    use(body, 'A', '2').click();
    expect(command(body)).toBe('msiexec /i "d.msi" /qn /norestart A=2 B="x y"');
    expect(use(body, 'A', '2').getAttribute('aria-pressed')).toBe('true');
    expect(use(body, 'A').classList.contains('on')).toBe(false);
    use(body, 'A').click();
    expect(use(body, 'A').classList.contains('on')).toBe(true);
    use(body, 'A', '1').click();
    expect(command(body)).toBe('msiexec /i "d.msi" /qn /norestart B="x y" A=1');
    expect(reset.style.visibility).toBe('visible');
    reset.click();
    expect(command(body)).toBe('msiexec /i "d.msi" /qn /norestart');
    // The empty default reads as not set.
    const b = body.querySelector('.opt-prop[data-prop="B"]')!;
    expect(b.querySelector('.opt-prop-top')!.textContent).toContain('not set by default');
    expect(b.querySelector('.opt-effect.default .opt-values')!.textContent).toBe('not set');
  });

  it('writes every component that is on once one is chosen (Inno)', async () => {
    const inno = {
      ...reportOf('s.exe', 'inno'),
      commands: [
        { label: 'Silent install', command: 's.exe /VERYSILENT', certainty: 'certain', basis: '' },
      ],
    } as Report;
    const { body } = open(
      answer([
        prop('main', { group: 'component', default: 'selected', effects: [effect(['off'])] }),
        prop('help', { group: 'component', default: 'not selected', effects: [effect(['on'])] }),
        prop('docs', { group: 'component', default: 'selected', effects: [effect(['off'])] }),
      ]),
      inno,
    );
    await flush();
    expect(body.querySelector('.opt-intro')!.textContent).toMatch(/^Each task and component/);
    expect(body.querySelector('.ov-summary')!.textContent).toBe('3 wizard choices');
    use(body, 'component:help', 'on').click();
    expect(command(body)).toBe('s.exe /VERYSILENT /COMPONENTS="main,help,docs"');
    expect(use(body, 'component:help', 'on').title).toBe('Make it selected in the command');
  });

  it('shows details only for effects with something to show, and the unread group folded', async () => {
    const change = {
      category: 'files' as const,
      certainty: 'certain' as const,
      summary: 'Installs x.dll',
      target: 'C:\\x.dll',
      evidence: [],
    };
    const { body } = open(
      answer(
        [
          prop('A', {
            effects: [
              effect([], { changes: [{ kind: 'removed', category: 'files' }] }),
              effect(['1'], { turnsOn: [change], componentsOff: ['core'] }),
            ],
          }),
        ],
        {
          unread: [
            { name: 'U', default: '5', secure: false },
            { name: 'V', secure: false },
          ],
          notTried: ['X=1'],
        },
      ),
    );
    await flush();
    const rows = body.querySelectorAll<HTMLElement>('.opt-effect:not(.default)');
    expect(rows[0]!.querySelector('.opt-use')).toBeNull();
    expect(rows[0]!.classList.contains('has-detail')).toBe(false);
    expect(rows[1]!.classList.contains('has-detail')).toBe(true);
    expect(Array.from(rows[1]!.querySelectorAll('.opt-line')).map((l) => l.textContent)).toEqual([
      'On Installs x.dll C:\\x.dll',
      'Component core: off',
    ]);
    rows[1]!.click();
    expect(rows[1]!.classList.contains('open')).toBe(true);
    use(body, 'A', '1').click();
    expect(rows[1]!.classList.contains('open')).toBe(true);
    const unread = body.querySelector<HTMLElement>('.opt-unread')!;
    expect(unread.classList.contains('collapsed')).toBe(true);
    unread.querySelector<HTMLElement>('.ov-group-head')!.click();
    expect(unread.classList.contains('collapsed')).toBe(false);
    expect(Array.from(unread.querySelectorAll('.opt-default')).map((d) => d.textContent)).toEqual([
      'default 5',
      'no default',
    ]);
    expect(body.textContent).toContain('Not tried (too many values): X=1');
  });

  it.each(['Enter', ' '])('opens and folds the unread group with the key %j', async (key) => {
    const { body } = open(answer([], { unread: [{ name: 'U', default: '5', secure: false }] }));
    await flush();
    const unread = body.querySelector<HTMLElement>('.opt-unread')!;
    const head = unread.querySelector<HTMLElement>('.ov-group-head')!;
    const note = unread.querySelector<HTMLElement>('.opt-unread-note')!;
    expect(head.tabIndex).toBe(0);
    expect(head.getAttribute('role')).toBe('button');
    expect(document.getElementById(head.getAttribute('aria-controls')!)!.contains(note)).toBe(true);
    const press = () =>
      head.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    const states = [];
    for (let i = 0; i < 3; i += 1) {
      states.push([unread.classList.contains('collapsed'), head.getAttribute('aria-expanded')]);
      press();
    }
    expect(states).toEqual([
      [true, 'false'],
      [false, 'true'],
      [true, 'false'],
    ]);
    // A key with Ctrl held, or one pressed on something inside the head, leaves it alone.
    head.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true }));
    head
      .querySelector('.ov-group-title')!
      .dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    expect(unread.classList.contains('collapsed')).toBe(false);
  });

  it('asks once, draws a late answer on the next visit and shows a failure', async () => {
    const late = deferred<OptionsMap>();
    const host = fakeHost({ optionsMap: vi.fn(() => late.promise) });
    const view = new OptionsView(host, reportOf('d.msi'), '/files/d.msi');
    const body = document.createElement('div');
    document.body.appendChild(body);
    view.render(body);
    body.replaceChildren();
    late.resolve(answer([], { note: 'Options are worked out for MSI packages only.' }));
    await flush();
    view.render(body);
    await flush();
    expect(host.optionsMap).toHaveBeenCalledTimes(1);
    expect(body.querySelector('.opt-content')!.textContent).toBe(
      'Options are worked out for MSI packages only.',
    );

    const failing = fakeHost({ optionsMap: vi.fn(() => Promise.reject('the engine stopped')) });
    const other = new OptionsView(failing, reportOf('d.msi'), '/files/d.msi');
    other.render(body);
    await flush();
    expect(body.querySelector('.ov-empty')!.textContent).toBe(
      "Couldn't work out the options: the engine stopped",
    );
  });
});
