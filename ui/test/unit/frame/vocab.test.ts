import { describe, expect, it } from 'vitest';
import type { Report } from '../../../src/model/report';
import {
  categoryLabels,
  categoryOrder,
  defaultStateOf,
  factValue,
  hasDeployFacts,
  notableCategories,
  reportDisplayName,
  transformPaths,
  updaterVerdictLabel,
} from '../../../src/vocab/vocab';

const fact = (label: string, value: string) => ({
  label,
  value,
  certainty: 'certain' as const,
  evidence: [],
});

describe('vocabulary', () => {
  it('has 24 categories in order, nine of them notable', () => {
    expect(categoryOrder).toHaveLength(24);
    expect(categoryOrder[0]).toBe('starts-at-sign-in');
    expect(categoryOrder[23]).toBe('other');
    expect(categoryLabels['shell-extension']).toBe('Right-click menu / shell extensions');
    expect(notableCategories.size).toBe(9);
    expect(notableCategories.has('browser-extension')).toBe(true);
    expect(notableCategories.has('permissions')).toBe(false);
  });

  it.each([
    [undefined, true],
    ['', true],
    ['FALSE ON A DEFAULT INSTALL', false],
    ['Decided at install time', null],
    ['off by default; decided at install time', false],
    ["Decided by the setup's [Code]", null],
    ['VersionNT64', true],
  ])('defaultStateOf(%j) is %j', (condition, state) => {
    expect(defaultStateOf({ condition })).toBe(state);
  });

  it('shows an unknown updater verdict as its id', () => {
    expect(updaterVerdictLabel('optional')).toBe('Updater off by default');
    expect(updaterVerdictLabel('weird')).toBe('weird');
    expect(updaterVerdictLabel('toString')).toBe('toString');
  });

  it('counts deploy facts but not the updater', () => {
    expect(hasDeployFacts(undefined)).toBe(false);
    expect(hasDeployFacts({ requirements: [], detection: [] })).toBe(false);
    expect(
      hasDeployFacts({
        requirements: [],
        detection: [],
        updater: { verdict: 'installs', certainty: 'likely', summary: '', parts: [] },
      }),
    ).toBe(false);
    expect(hasDeployFacts({ requirements: [], detection: [], detectionNote: '' })).toBe(true);
    expect(
      hasDeployFacts({
        requirements: [
          { label: 'Architecture', value: 'x64', certainty: 'certain', architectures: ['x64'] },
        ],
        detection: [],
      }),
    ).toBe(true);
  });

  it('takes the first non-empty fact of the first label that has one', () => {
    const report = {
      facts: [fact('Version', ''), fact('Bundle version', '2.0'), fact('Product version', '3.0')],
    };
    expect(
      factValue(report, 'Version', 'Bundle version', 'Package version', 'Product version'),
    ).toBe('2.0');
    expect(factValue(report, 'Publisher')).toBeUndefined();
  });

  it('names a report with its transforms', () => {
    const base = { file: { name: 'app.msi', size: 1 } } as Pick<Report, 'file' | 'transforms'>;
    expect(reportDisplayName(base)).toBe('app.msi');
    const withTransforms = {
      ...base,
      transforms: [
        { name: 'a.mst', path: '/t/a.mst', size: 1 },
        { name: 'b.mst', path: '', size: 1 },
      ],
    };
    expect(reportDisplayName(withTransforms)).toBe('app.msi + a.mst + b.mst');
    expect(transformPaths(withTransforms)).toEqual(['/t/a.mst']);
  });
});
