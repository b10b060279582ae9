// Inline drawings on a 16-unit canvas, drawn in the current text colour.

function svg(body: string, outline = false): string {
  const paint = outline
    ? 'fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round"'
    : 'fill="currentColor"';
  return `<svg class="svg-icon" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" ${paint}>${body}</svg>`;
}

export const icons = {
  search: svg('<circle cx="7" cy="7" r="4.5"/><path d="M10.5 10.5 14 14"/>', true),
  chevron: svg('<path d="M6 3.5 10.5 8 6 12.5"/>', true),
  info: svg('<circle cx="8" cy="8" r="6.2"/><path d="M8 7.2v4.2M8 4.8v.1"/>', true),
  warn: svg('<path d="M8 2 14.8 13.8H1.2Z"/><path d="M8 6.5v3.5M8 12v.1"/>', true),
  shield: svg('<path d="M8 1.5 13.5 3.5v4c0 3.4-2.3 5.9-5.5 7-3.2-1.1-5.5-3.6-5.5-7v-4Z"/>'),
  file: svg('<path d="M4 1.5h5.5L12.5 4.5v10h-8.5Z"/><path d="M9.5 1.5v3h3"/>', true),
  package: svg(
    '<path d="M2 4.5 8 1.8l6 2.7v7L8 14.2 2 11.5Z"/><path d="M2 4.5 8 7.2l6-2.7M8 7.2v7"/>',
    true,
  ),
  folder: svg('<path d="M1.8 3.5h4.3l1.5 1.6h6.6v8.4H1.8Z"/>', true),
  open: svg(
    '<path d="M1.8 3.5h4.3l1.5 1.6h5v1.6"/><path d="M1.8 13.5V3.5M1.8 13.5h10.5L14.5 7H4Z"/>',
    true,
  ),
  layers: svg(
    '<path d="M8 2 14.5 5.5 8 9 1.5 5.5Z"/><path d="M1.5 8.5 8 12l6.5-3.5M1.5 11.2 8 14.7l6.5-3.5"/>',
    true,
  ),
  back: svg('<path d="M13 8H3.5M7.5 4 3.5 8l4 4"/>', true),
  home: svg(
    '<path d="M2 7.5 8 2.2l6 5.3M3.8 6.2v7.6h8.4V6.2"/><path d="M6.6 13.8V10h2.8v3.8"/>',
    true,
  ),
  print: svg(
    '<path d="M4.5 6V2h7v4M4.5 11.5h-2.5V6h12v5.5h-2.5"/><path d="M4.5 9.5h7V14h-7Z"/>',
    true,
  ),
  close: svg('<path d="M4 4l8 8M12 4l-8 8"/>', true),
  plus: svg('<path d="M8 3v10M3 8h10"/>', true),
  copy: svg(
    '<rect x="5" y="5" width="8.5" height="9" rx="1.2"/><path d="M3 11V3.2C3 2.5 3.5 2 4.2 2H10"/>',
    true,
  ),
  save: svg('<path d="M2.5 2.5h9l2 2v9h-11Z"/><path d="M5 2.5v3.5h5V2.5M5 13.5V9.5h6v4"/>', true),
  export: svg('<path d="M8 10V2M5 4.8 8 1.8l3 3"/><path d="M3 8.5v5h10v-5"/>', true),
  reset: svg('<path d="M13.2 8A5.2 5.2 0 1 1 11.6 4.3"/><path d="M11.8 1.5v3h-3"/>', true),
  gear: svg(
    '<circle cx="8" cy="8" r="2.2"/><path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4"/>',
    true,
  ),
  globe: svg(
    '<circle cx="8" cy="8" r="6.2"/><path d="M1.8 8h12.4M8 1.8c2 2 2 10.4 0 12.4M8 1.8c-2 2-2 10.4 0 12.4"/>',
    true,
  ),
  clock: svg('<circle cx="8" cy="8" r="6.2"/><path d="M8 4.5V8l2.5 1.6"/>', true),
  window: svg(
    '<rect x="1.8" y="2.5" width="12.4" height="11" rx="1.2"/><path d="M1.8 5.5h12.4"/>',
    true,
  ),
  stepIn: svg('<path d="M2 8h8M7 5l3 3-3 3"/><path d="M12.5 2.5v11"/>', true),
  hex: svg('<path d="M4.5 2.2h7L15 8l-3.5 5.8h-7L1 8Z"/>', true),
  structure: svg(
    '<path d="M3 2.5h4v3H3ZM9 7h4v3H9ZM9 11.5h4v3H9Z"/><path d="M5 5.5v7h4M5 8.5h4"/>',
    true,
  ),
  strings: svg('<path d="M2 4h12M2 8h9M2 12h11"/>', true),
} as const;

export type IconName = keyof typeof icons;

/** The application logo, 48 units square. */
export const appLogo = `<svg class="app-logo" viewBox="0 0 48 48" width="48" height="48" aria-hidden="true">
<rect x="1.5" y="1.5" width="45" height="45" rx="11" fill="#0f1f33" stroke="#2b7fd4" stroke-opacity=".45" stroke-width="1.5"/>
<path d="M15 10h13l7 7v21H15Z" fill="#cfe6ff" fill-opacity=".12" stroke="#cfe6ff" stroke-width="1.6" stroke-linejoin="round"/>
<path d="M28 10v7h7" fill="none" stroke="#cfe6ff" stroke-width="1.6" stroke-linejoin="round"/>
<path d="M19 21h12M19 26h12M19 31h8" stroke="#8a8d91" stroke-width="1.6" stroke-linecap="round"/>
<rect x="9" y="25" width="30" height="2.2" rx="1.1" fill="#4daafc"/>
<rect x="9" y="23.5" width="30" height="5.2" rx="2.6" fill="#4daafc" fill-opacity=".25"/>
</svg>`;

function tile(body: string): string {
  return `<svg class="tile-icon" viewBox="0 0 48 48" width="48" height="48" aria-hidden="true">${body}</svg>`;
}

/** The four launcher drawings of the home screen, with their own colours. */
export const tileIcons = {
  inspect:
    tile(`<path d="M13 6h15l8 8v28H13Z" fill="#0f1f33" stroke="#cfe6ff" stroke-width="1.6" stroke-linejoin="round"/>
<path d="M28 6v8h8" fill="none" stroke="#cfe6ff" stroke-width="1.6"/>
<path d="M18 19h12M18 24h12M18 34h9" stroke="#6e7174" stroke-width="1.6" stroke-linecap="round"/>
<rect x="8" y="27.5" width="32" height="3" rx="1.5" fill="#4daafc"/>
<rect x="8" y="25.5" width="32" height="7" rx="3.5" fill="#4daafc" fill-opacity=".22"/>`),
  recent: tile(`<path d="M16 8h14l6 6v22H16Z" fill="#2d2d30" stroke="#8a8d91" stroke-width="1.5"/>
<path d="M11 13h14l6 6v23H11Z" fill="#0f1f33" stroke="#cfe6ff" stroke-width="1.6" stroke-linejoin="round"/>
<path d="M15 25h10M15 30h8" stroke="#5a5a5a" stroke-width="1.6" stroke-linecap="round"/>
<circle cx="33" cy="34" r="8" fill="#3a2f12" stroke="#d8a13a" stroke-width="1.8"/>
<path d="M33 29.5V34l3 2" fill="none" stroke="#d8a13a" stroke-width="1.8" stroke-linecap="round"/>`),
  scan: tile(`<path d="M5 12h13l3 4h22v24H5Z" fill="#3a2f12" stroke="#d8a13a" stroke-width="1.6" stroke-linejoin="round"/>
<rect x="11" y="21" width="7" height="12" rx="1" fill="#2b7fd4"/><rect x="21" y="21" width="7" height="12" rx="1" fill="#4daafc"/>
<rect x="31" y="21" width="7" height="12" rx="1" fill="#2b7fd4"/>
<rect x="3" y="26" width="42" height="2.6" rx="1.3" fill="#cfe6ff"/>`),
  compare:
    tile(`<path d="M5 10h13l5 5v23H5Z" fill="#2d2d30" stroke="#8a8d91" stroke-width="1.6" stroke-linejoin="round"/>
<path d="M9 21h9M9 26h9M9 31h6" stroke="#5a5a5a" stroke-width="1.5" stroke-linecap="round"/>
<path d="M27 10h11l5 5v23H27Z" fill="#0f1f33" stroke="#2b7fd4" stroke-width="1.6" stroke-linejoin="round"/>
<path d="M31 21h8M31 26h8M31 31h5" stroke="#4daafc" stroke-width="1.5" stroke-linecap="round"/>
<path d="M19 40h10M26 37l3 3-3 3" fill="none" stroke="#d8a13a" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>`),
} as const;
