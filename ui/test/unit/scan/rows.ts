// Scan rows for the folder scan's tests.
import type { ScanRow } from '../../../src/model/report';

export function scanRow(path: string, extra: Partial<ScanRow> = {}): ScanRow {
  const name = path.split(/[\\/]/).pop()!;
  return {
    path,
    name,
    size: 1000,
    kind: 'msi',
    kindLabel: 'MSI package',
    product: null,
    version: null,
    publisher: null,
    signature: null,
    signer: null,
    runAs: null,
    installCommand: null,
    vbscript: 0,
    vbscriptScheduled: 0,
    embeddedMsis: 0,
    embeddedUnread: 0,
    embeddedUnreadWhy: null,
    embeddedWithVbscript: 0,
    embeddedVbscript: 0,
    embeddedVbscriptScheduled: 0,
    notable: [],
    changes: 0,
    warnings: 0,
    error: null,
    millis: 5,
    ...extra,
  };
}
