// Small comparisons for the compare view's tests.
import type { Comparison, ComparisonSide } from '../../../src/model/report';

export function side(name: string, version?: string, kind = 'msi'): ComparisonSide {
  const s: ComparisonSide = {
    file: { name, size: 100 },
    kind: { id: kind, label: `${kind.toUpperCase()} package`, certainty: 'certain', evidence: [] },
  };
  if (version !== undefined) s.version = version;
  return s;
}

export function comparison(
  oldVersion?: string,
  newVersion?: string,
  extra: Partial<Comparison> = {},
): Comparison {
  return {
    old: side('a.msi', oldVersion),
    new: side('b.msi', newVersion),
    verdicts: [],
    changes: [],
    facts: [],
    payloads: [],
    unchanged: 0,
    ...extra,
  };
}
