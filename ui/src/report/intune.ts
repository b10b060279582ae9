// The Intune Win32 app body (Microsoft Graph v1.0 win32LobApp) built from a
// report, and the texts the deploy card shows about it. Pure.

import { list, type DetectionRule, type Report, type Requirement } from '../model/report';
import { defaultStateOf, hasDeployFacts } from '../vocab/vocab';

type Json = Record<string, unknown>;

export const INTUNE_ARCHITECTURES = ['x86', 'x64', 'arm', 'neutral'];
const ARM64_SCRIPT =
  'Write-Output ([System.Runtime.InteropServices.RuntimeInformation]::OSArchitecture.ToString())';

const typed = (name: string): Json => ({ '@odata.type': `#microsoft.graph.${name}` });

/** Not blank, no unresolved {…} or […] placeholder, and no MSIX resource reference. */
export function usableText(text: string | null | undefined): text is string {
  if (typeof text !== 'string' || text.trim() === '') return false;
  if (/^ms-resource:/i.test(text.trim())) return false;
  return !/\{[^}]*\}|\[[^\]]*\]/.test(text);
}

export function base64Utf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

function fact(report: Report, label: string): string | undefined {
  return list(report.facts).find((f) => f.label === label)?.value;
}

function firstUsable(report: Report, labels: string[]): string | undefined {
  for (const label of labels) {
    const value = fact(report, label);
    if (usableText(value)) return value;
  }
  return undefined;
}

function withoutExtension(name: string): string {
  const match = /\.[^.]+$/.exec(name);
  return match ? name.slice(0, match.index) : name;
}

function command(report: Report, uninstall: boolean): string | undefined {
  for (const c of list(report.commands)) {
    if (!c.command) continue;
    const label = c.label.toLowerCase();
    if (
      uninstall
        ? label.includes('uninstall')
        : label.includes('install') && !label.includes('uninstall')
    )
      return c.command;
  }
  return undefined;
}

export function intuneDetectionRule(rule: DetectionRule): Json {
  if (rule.kind === 'productCode') {
    return {
      ...typed('win32LobAppProductCodeRule'),
      ruleType: 'detection',
      productCode: rule.productCode ?? null,
      productVersionOperator: rule.productVersion
        ? (rule.operator ?? 'greaterThanOrEqual')
        : 'notConfigured',
      productVersion: rule.productVersion ?? null,
    };
  }
  if (rule.kind === 'registry') {
    return {
      ...typed('win32LobAppRegistryRule'),
      ruleType: 'detection',
      check32BitOn64System: rule.check32BitOn64System === true,
      keyPath: rule.keyPath ?? null,
      valueName: rule.valueName ?? null,
      operationType: rule.operationType ?? 'exists',
      operator: rule.operator ?? 'notConfigured',
      comparisonValue: rule.comparisonValue ?? null,
    };
  }
  return {
    ...typed('win32LobAppPowerShellScriptRule'),
    ruleType: 'detection',
    enforceSignatureCheck: false,
    runAs32Bit: false,
    scriptContent: base64Utf8(rule.script ?? ''),
    operationType: 'notConfigured',
    operator: 'notConfigured',
  };
}

export function buildIntuneApp(report: Report): Json | null {
  const deploy = hasDeployFacts(report.deploy) ? report.deploy! : null;
  const install = command(report, false);
  if (!deploy && install === undefined) return null;
  const app: Json = {
    ...typed('win32LobApp'),
    // "Display name" and "Publisher name" are an MSIX manifest's.
    displayName:
      firstUsable(report, ['Product', 'Bundle name', 'Title', 'Display name']) ??
      withoutExtension(report.file.name),
    publisher:
      firstUsable(report, ['Publisher', 'Authors', 'Publisher name']) ??
      report.signature?.signer ??
      '',
    setupFilePath: report.file.name,
  };
  if (install !== undefined) app['installCommandLine'] = install;
  const uninstall = command(report, true);
  if (uninstall !== undefined) app['uninstallCommandLine'] = uninstall;
  if (!deploy) return app;

  const architectures = list(
    list(deploy.requirements).find((r) => list(r.architectures).length > 0)?.architectures,
  );
  const kept = architectures.filter((a) => INTUNE_ARCHITECTURES.includes(a));
  if (kept.length > 0) app['applicableArchitectures'] = kept.join(',');
  if (deploy.minimumWindows?.value)
    app['minimumSupportedWindowsRelease'] = deploy.minimumWindows.value;
  let requirementRule: Json | null = null;
  if (architectures.includes('arm64') && kept.length === 0) {
    requirementRule = {
      ...typed('win32LobAppPowerShellScriptRule'),
      ruleType: 'requirement',
      displayName: 'Windows on Arm64',
      enforceSignatureCheck: false,
      runAs32Bit: false,
      runAsAccount: 'system',
      scriptContent: base64Utf8(ARM64_SCRIPT),
      operationType: 'string',
      operator: 'equal',
      comparisonValue: 'Arm64',
    };
  }
  if (deploy.runAs || deploy.restart) {
    app['installExperience'] = {
      ...typed('win32LobAppInstallExperience'),
      runAsAccount: deploy.runAs?.value ?? 'system',
      deviceRestartBehavior: deploy.restart?.value ?? 'basedOnReturnCode',
    };
  }
  if (deploy.returnCodes) {
    app['returnCodes'] = list(deploy.returnCodes.codes).map((c) => ({
      ...typed('win32LobAppReturnCode'),
      returnCode: c.code,
      type: c.kind,
    }));
  }
  const rules: Json[] = [];
  const first = list(deploy.detection)[0];
  if (first) rules.push(intuneDetectionRule(first));
  if (requirementRule) rules.push(requirementRule);
  if (rules.length > 0) app['rules'] = rules;
  const productCode = fact(report, 'Product code');
  if (report.kind.id === 'msi' && productCode) {
    app['msiInformation'] = {
      ...typed('win32LobAppMsiInformation'),
      productCode,
      productVersion: fact(report, 'Version') ?? null,
      upgradeCode: fact(report, 'Upgrade code') ?? null,
      requiresReboot: list(report.changes).some(
        (c) => c.category === 'reboot' && defaultStateOf(c) !== false,
      ),
      productName: fact(report, 'Product') ?? null,
      publisher: fact(report, 'Publisher') ?? null,
    };
  }
  return app;
}

export function detectionRuleText(rule: DetectionRule): string {
  if (rule.kind === 'productCode') {
    return `MSI product code ${rule.productCode ?? ''}${rule.productVersion ? `, version >= ${rule.productVersion}` : ''}`;
  }
  if (rule.kind === 'registry') {
    const value = rule.valueName
      ? `, ${rule.valueName} >= ${rule.comparisonValue ?? ''}`
      : ' exists';
    return `Registry ${rule.keyPath ?? ''}${value}${rule.check32BitOn64System ? ' (32-bit view on 64-bit Windows)' : ''}`;
  }
  return rule.script ?? '';
}

function deployRequirements(report: Report): Requirement[] {
  return hasDeployFacts(report.deploy) ? list(report.deploy!.requirements) : [];
}

export function intuneGaps(app: Json, report: Report): string[] {
  const gaps: string[] = [];
  const rules = (app['rules'] as Json[] | undefined) ?? [];
  const requirements = deployRequirements(report);
  if (!app['uninstallCommandLine']) gaps.push('an uninstall command');
  // Intune detects an MSIX package by its identity: it needs no rule.
  if (!rules.some((r) => r['ruleType'] === 'detection') && report.kind.id !== 'msix')
    gaps.push('a detection rule');
  if (!app['publisher']) gaps.push('a publisher');
  if (!requirements.some((r) => r.label === 'Architecture'))
    gaps.push('an operating system architecture');
  if (!requirements.some((r) => !!r.minWindows)) gaps.push('a minimum operating system');
  return gaps;
}

export function requirementCarried(requirement: Requirement, app: Json): boolean {
  const rules = (app['rules'] as Json[] | undefined) ?? [];
  if (list(requirement.architectures).length > 0) {
    return (
      app['applicableArchitectures'] !== undefined ||
      rules.some((r) => r['ruleType'] === 'requirement')
    );
  }
  if (requirement.minWindows) return app['minimumSupportedWindowsRelease'] !== undefined;
  return false;
}

export function requirementsLeftOut(report: Report, app: Json): Requirement[] {
  return deployRequirements(report).filter((r) => !requirementCarried(r, app));
}

export function leftOutText(left: Requirement[]): string {
  const withWindows = left.filter((r) => !!r.minWindows);
  const architecture = left.filter((r) => !r.minWindows && r.label === 'Architecture');
  const others = left.filter((r) => !r.minWindows && r.label !== 'Architecture');
  const sentences: string[] = [];
  if (others.length > 0) {
    const noun = others.every((r) => r.label === 'Launch condition')
      ? 'launch condition'
      : 'requirement';
    const what = others.length === 1 ? noun : `${others.length} ${noun}s`;
    const pronoun = others.length === 1 ? 'it' : 'them';
    sentences.push(
      `The Intune JSON leaves out the ${what} below: an Intune Win32 app has no field for ${pronoun}. Add a requirement rule in Intune if a device might not meet ${pronoun}.`,
    );
  }
  if (withWindows.length > 0) {
    sentences.push(
      "The Intune JSON sets no minimum operating system: the installer needs a Windows release newer than the ones Tarnsight knows Intune's names for. Set it in Intune by hand.",
    );
  }
  if (architecture.length > 0) {
    sentences.push(
      "The Intune JSON sets no architecture: none of Intune's architecture choices says what the installer needs.",
    );
  }
  return sentences.join(' ');
}
