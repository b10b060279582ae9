import { describe, expect, it } from 'vitest';
import type { Deploy, DetectionRule, InstallCommand, Report } from '../../../src/model/report';
import { renderDeploy } from '../../../src/views/inspector/deploy-card';

const cmd = (label: string, basis: string): InstallCommand => ({
  label,
  command: `${label}.exe /S`,
  certainty: 'certain',
  basis,
});
const rule = (title: string): DetectionRule => ({
  kind: 'productCode',
  title,
  certainty: 'certain',
  basis: 'b',
  productCode: '{P}',
  check32BitOn64System: false,
  evidence: [],
});

function card(commands: InstallCommand[], deploy?: Partial<Deploy>): HTMLElement | null {
  const report: Report = {
    file: { name: 'a.msi', size: 1 },
    kind: { id: 'msi', label: 'MSI', certainty: 'certain', evidence: [] },
    facts: [],
    changes: [],
    notes: [],
    tabs: [],
    payloads: [],
    commands,
    ...(deploy ? { deploy: { requirements: [], detection: [], ...deploy } } : {}),
  };
  return renderDeploy({ report, path: '', msiTables: () => null, showTableRow: () => undefined });
}

const texts = (el: HTMLElement, selector: string) =>
  Array.from(el.querySelectorAll(selector)).map((e) => e.textContent);

describe('deploy card', () => {
  it('is absent with nothing to show', () => {
    expect(card([])).toBeNull();
  });

  it('shows commands only, with one basis per run', () => {
    const el = card([
      cmd('Install', 'A'),
      cmd('Install quietly', 'A'),
      cmd('Install to', 'A'),
      cmd('Uninstall', 'B'),
    ])!;
    expect(el.querySelector('h2')!.textContent).toBe('Silent commands');
    expect(el.querySelector('.deploy-json')).toBeNull();
    expect(texts(el, '.ov-cmd-basis')).toEqual(['A', 'B']);
    expect(el.querySelectorAll('.ov-cmd')[2]!.querySelector('.ov-cmd-basis')!.textContent).toBe(
      'A',
    );
  });

  it('shows an updater alone under its own heading, trimming a single part', () => {
    const el = card([], {
      updater: {
        verdict: 'optional',
        certainty: 'likely',
        summary: 'Ships an updater: Updater.exe',
        parts: [{ kind: 'exe', what: 'Updater.exe', certainty: 'likely', evidence: [] }],
      },
    })!;
    expect(el.querySelector('h2')!.textContent).toBe('Updater');
    expect(el.querySelector('.ov-deploy-value')!.textContent).toBe('Updater off by default');
    expect(el.querySelector('.ov-cmd-basis')!.textContent).toBe('Ships an updater');
    expect(el.querySelector('.ov-updater-parts')!.textContent).toContain(
      'Updater.exe not settled by the file',
    );
  });

  it('writes return codes, the missing rows, and the recommended rule', () => {
    const el = card([cmd('Silent install', 'A')], {
      returnCodes: {
        codes: [
          { code: 0, kind: 'success', meaning: '' },
          { code: 3010, kind: 'softReboot', meaning: '' },
          { code: 1618, kind: 'retry', meaning: '' },
        ],
        certainty: 'certain',
        basis: 'msiexec',
      },
      detection: [rule('Product code'), rule('Registry')],
      detectionNote: 'Also check the version.',
    })!;
    expect(el.querySelector('h2')!.textContent).toBe('Deploy');
    expect(el.querySelector('.deploy-json')).not.toBeNull();
    expect(texts(el, '.ov-deploy-key')).toEqual([
      'Return codes',
      'Architecture',
      'Minimum operating system',
      'Detection',
      'Or detect by',
    ]);
    expect(el.querySelector('.ov-deploy-row .ov-deploy-value')!.textContent).toBe(
      '0 Success · 3010 Soft reboot · 1618 Retry',
    );
    expect(texts(el, '.ov-rec')).toEqual(['Recommended']);
    expect(el.querySelector('.ov-deploy-gaps')!.textContent).toBe(
      "Intune also needs an uninstall command, a publisher, an operating system architecture and a minimum operating system before you upload: they can't be read from this file (see below).",
    );
    expect(texts(el, '.ov-deploy-foot')).toEqual([
      'Also check the version.',
      'Read from the installer. Not tried on a device: check it once in a test deployment.',
    ]);
  });

  it('turns a note without rules into the Detection row', () => {
    const el = card([], { detectionNote: 'No stable key.' })!;
    const detection = Array.from(el.querySelectorAll('.ov-deploy-row')).find(
      (r) => r.querySelector('.ov-deploy-key')!.textContent === 'Detection',
    )!;
    expect(detection.querySelector('.ov-deploy-value')!.textContent).toBe('No rule from the file');
    expect(detection.querySelector('.ov-cmd-basis')!.textContent).toBe('No stable key.');
    expect(el.querySelector('.ov-rec')).toBeNull();
  });
});
