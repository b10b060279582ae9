// Printing one help article with a header and footer on every sheet.

import { webHost } from '../host/host-api';
import { escapeHtml } from '../widgets/dom';
import { printHtml } from '../tools/print';
import { helpPage } from './help-content';

const PRINT_CSS = `@page { margin: 0; }
body { margin: 0; font: 14px/1.6 "Segoe UI", system-ui, sans-serif; color: #111; }
h1 { font-size: 22px; margin-top: 0; }
h2 { font-size: 16px; margin-top: 1.4em; }
kbd { font-family: Consolas, monospace; border: 1px solid #999; border-radius: 3px; padding: 0 4px; }
code { font-family: Consolas, monospace; }
.help-table { border-collapse: collapse; }
.help-table th, .help-table td { border: 1px solid #999; padding: 4px 8px; text-align: left; }
.help-glossary dt { font-weight: 600; margin-top: .6em; }
.help-glossary dd { margin: 0 0 .4em 1.4em; }
table.sheet { width: 100%; border-collapse: collapse; }
.sheet-head td, .sheet-foot td { height: 14mm; vertical-align: middle; padding: 0 16mm; font-size: 10px; color: #777; border: 0; }
.sheet-foot td { text-align: right; }
.sheet-body { padding: 0 16mm; vertical-align: top; }`;

export function helpPrintDocument(id: string): string | null {
  const page = helpPage(id);
  if (!page) return null;
  const title = escapeHtml(page.title);
  return `<!doctype html><html><head><meta charset="UTF-8"><title>${title}</title><style>${PRINT_CSS}</style></head><body>
<table class="sheet"><thead class="sheet-head"><tr><td>Tarnsight · ${title}</td></tr></thead>
<tfoot class="sheet-foot"><tr><td>${escapeHtml(webHost)}</td></tr></tfoot>
<tbody><tr><td class="sheet-body">${page.html}</td></tr></tbody></table></body></html>`;
}

export function printHelpPage(id: string): void {
  const html = helpPrintDocument(id);
  if (html !== null) printHtml(html);
}
