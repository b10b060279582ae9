// The Review Sheet dialog; until it is built the menu item does nothing.

import type { HostApi } from '../host/host-api';
import type { OpenReport } from '../model/report';

export function openReviewSheetDialog(_host: HostApi, _open: OpenReport): void {}
