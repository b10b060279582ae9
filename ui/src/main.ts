// Page start: the host adapter, error logging, the application shell.

import './styles/base.css';
import './styles/widgets.css';
import './styles/shell.css';
import './styles/home.css';
import './styles/table.css';
import './styles/inspector.css';
import './styles/overview.css';
import './styles/tools.css';
import { getHost, startAutomationCheck } from './host/host-api';
import { AppShell } from './shell/app-shell';
import { installOverflowTooltip } from './widgets/overflow-tooltip';

const host = getHost();
void startAutomationCheck();

window.addEventListener('error', (event) => {
  host.logError(`${event.message} at ${event.filename}:${event.lineno}:${event.colno}`);
});
window.addEventListener('unhandledrejection', (event) => {
  const reason: unknown = event.reason;
  const text = reason instanceof Error ? (reason.stack ?? reason.message) : String(reason);
  host.logError(`unhandled rejection: ${text}`);
});

const root = document.getElementById('root');
if (root) {
  new AppShell(host, root).start();
  installOverflowTooltip(document);
}
