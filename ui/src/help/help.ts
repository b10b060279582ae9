// The help window and the Support dialog; filled in by the help work.

import type { HostApi } from '../host/host-api';

export function openHelp(_pageId?: string): void {}
export function showSupportDialog(_host: HostApi): void {}
