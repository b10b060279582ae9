// Tool dialogs (hashes, review sheet, exports); filled in by the tools work.

import type { HostApi } from '../host/host-api';
import type { OpenReport } from '../model/report';

export function openHashesDialog(_host: HostApi, _open: OpenReport): void {}
export function openReviewSheetDialog(_host: HostApi, _open: OpenReport): void {}
export function openExportReportDialog(_host: HostApi, _open: OpenReport): void {}
export function openExportTextDialog(_host: HostApi, _title: string, _text: string, _fileName: string): void {}
