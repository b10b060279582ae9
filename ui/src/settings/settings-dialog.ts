// The Settings dialog is filled in by the tools and settings work; until then
// its entry points do nothing.

import type { HostApi } from '../host/host-api';

export function openSettingsDialog(_host: HostApi): void {}
