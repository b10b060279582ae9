// One CSV cell. Text that a spreadsheet would read as a formula gets an
// apostrophe first, so an installer's text cannot run as one when an export is opened.

const formulaStart = /^[=+\-@\t\r]/;

export function guardFormula(text: string): string {
  return formulaStart.test(text) ? `'${text}` : text;
}

/** The cell in double quotes, inner quotes doubled, after the formula guard. */
export function csvCell(text: string): string {
  return `"${guardFormula(text).replace(/"/g, '""')}"`;
}
