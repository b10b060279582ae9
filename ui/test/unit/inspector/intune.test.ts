import { describe, expect, it } from 'vitest';
import type { Deploy, DetectionRule, Report, Requirement } from '../../../src/model/report';
import {
  base64Utf8,
  buildIntuneApp,
  detectionRuleText,
  intuneGaps,
  leftOutText,
  requirementsLeftOut,
} from '../../../src/report/intune';

const fact = (label: string, value: string) => ({
  label,
  value,
  certainty: 'certain' as const,
  evidence: [],
});
const requirement = (label: string, extra: Partial<Requirement> = {}): Requirement => ({
  label,
  value: '',
  certainty: 'certain',
  architectures: [],
  ...extra,
});
const rule = (extra: Partial<DetectionRule>): DetectionRule => ({
  kind: 'productCode',
  title: '',
  certainty: 'certain',
  basis: '',
  check32BitOn64System: false,
  evidence: [],
  ...extra,
});

function report(extra: Partial<Report> = {}, deploy?: Partial<Deploy>): Report {
  return {
    file: { name: 'tool-2.0.msi', size: 1 },
    kind: { id: 'msi', label: 'MSI', certainty: 'certain', evidence: [] },
    facts: [],
    changes: [],
    notes: [],
    tabs: [],
    payloads: [],
    ...(deploy ? { deploy: { requirements: [], detection: [], ...deploy } } : {}),
    ...extra,
  };
}

const install = {
  label: 'Silent install',
  command: 'msiexec /i "tool-2.0.msi" /qn',
  certainty: 'certain' as const,
  basis: '',
};

describe('Intune app', () => {
  it('is null without deploy facts or an install command, and short with a command only', () => {
    expect(buildIntuneApp(report())).toBeNull();
    expect(
      buildIntuneApp(
        report({
          commands: [install],
          facts: [fact('Product', '[ProductName]'), fact('Title', '{app}')],
        }),
      ),
    ).toEqual({
      '@odata.type': '#microsoft.graph.win32LobApp',
      displayName: 'tool-2.0',
      publisher: '',
      setupFilePath: 'tool-2.0.msi',
      installCommandLine: 'msiexec /i "tool-2.0.msi" /qn',
    });
  });

  it.each([
    [['x86', 'x64'], 'x86,x64', false],
    [['arm64'], undefined, true],
    [['arm64', 'x64'], 'x64', false],
  ])('architectures %j', (architectures, applicable, armRule) => {
    const app = buildIntuneApp(
      report({}, { requirements: [requirement('Architecture', { architectures })] }),
    )!;
    expect(app['applicableArchitectures']).toBe(applicable);
    const rules = (app['rules'] as Record<string, unknown>[] | undefined) ?? [];
    expect(rules.some((r) => r['displayName'] === 'Windows on Arm64')).toBe(armRule);
  });

  it('fills the install experience, return codes, rules and MSI information', () => {
    const app = buildIntuneApp(
      report(
        {
          facts: [fact('Product code', '{P}'), fact('Version', '1.0'), fact('Product', 'Tool')],
          changes: [
            {
              category: 'reboot',
              certainty: 'likely',
              summary: 'r',
              condition: 'off by default',
              evidence: [],
            },
          ],
        },
        {
          runAs: { value: 'user', label: '', certainty: 'certain', basis: '' },
          returnCodes: {
            codes: [{ code: 3010, kind: 'softReboot', meaning: '' }],
            certainty: 'certain',
            basis: '',
          },
          detection: [rule({ productCode: '{P}' }), rule({ kind: 'registry' })],
        },
      ),
    )!;
    expect(app['installExperience']).toEqual({
      '@odata.type': '#microsoft.graph.win32LobAppInstallExperience',
      runAsAccount: 'user',
      deviceRestartBehavior: 'basedOnReturnCode',
    });
    expect(app['returnCodes']).toEqual([
      {
        '@odata.type': '#microsoft.graph.win32LobAppReturnCode',
        returnCode: 3010,
        type: 'softReboot',
      },
    ]);
    expect(app['rules']).toEqual([
      {
        '@odata.type': '#microsoft.graph.win32LobAppProductCodeRule',
        ruleType: 'detection',
        productCode: '{P}',
        productVersionOperator: 'notConfigured',
        productVersion: null,
      },
    ]);
    expect(app['msiInformation']).toMatchObject({
      productCode: '{P}',
      productVersion: '1.0',
      upgradeCode: null,
      requiresReboot: false,
      productName: 'Tool',
    });
    expect(Object.keys(app)).toEqual([
      '@odata.type',
      'displayName',
      'publisher',
      'setupFilePath',
      'installExperience',
      'returnCodes',
      'rules',
      'msiInformation',
    ]);
  });

  it('writes detection rules as one line', () => {
    expect(detectionRuleText(rule({ productCode: '{P}' }))).toBe('MSI product code {P}');
    expect(detectionRuleText(rule({ productCode: '{P}', productVersion: '2.0' }))).toBe(
      'MSI product code {P}, version >= 2.0',
    );
    expect(detectionRuleText(rule({ kind: 'registry', keyPath: 'HKLM\\X' }))).toBe(
      'Registry HKLM\\X exists',
    );
    expect(
      detectionRuleText(
        rule({
          kind: 'registry',
          keyPath: 'K',
          valueName: 'V',
          comparisonValue: '1',
          operator: 'equal',
          check32BitOn64System: true,
        }),
      ),
    ).toBe('Registry K, V >= 1 (32-bit view on 64-bit Windows)');
  });

  it('encodes UTF-8 as Base64', () => {
    expect(base64Utf8('é✓')).toBe('w6ninJM=');
  });

  it('names gaps and the requirements the JSON leaves out', () => {
    const r = report(
      {},
      { requirements: [requirement('Launch condition'), requirement('Launch condition')] },
    );
    const app = buildIntuneApp(r)!;
    expect(intuneGaps(app, r)).toEqual([
      'an uninstall command',
      'a detection rule',
      'a publisher',
      'an operating system architecture',
      'a minimum operating system',
    ]);
    expect(leftOutText(requirementsLeftOut(r, app))).toBe(
      'The Intune JSON leaves out the 2 launch conditions below: an Intune Win32 app has no field for them. Add a requirement rule in Intune if a device might not meet them.',
    );
    expect(leftOutText([requirement('Launch condition'), requirement('Disk space')])).toContain(
      'the 2 requirements below',
    );
    expect(leftOutText([requirement('Launch condition')])).toContain(
      'the launch condition below: an Intune Win32 app has no field for it.',
    );
    expect(leftOutText([])).toBe('');
  });
});
