// The help search: titles and keywords only, every word of the query.

import { helpSections, sectionOf, type HelpPage, type HelpSection } from './help-content';

export function pageMatches(page: HelpPage, query: string): boolean {
  const words = query
    .trim()
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== '');
  if (words.length === 0) return true;
  const text = `${page.title} ${page.keywords}`.toLowerCase();
  return words.every((w) => text.includes(w));
}

export interface VisibleSection {
  section: HelpSection;
  pages: HelpPage[];
  open: boolean;
}

/** The tree for a query: matching pages per section; which groups are open. */
export function visibleSections(query: string, currentId: string | null): VisibleSection[] {
  const q = query.trim().toLowerCase();
  const openId = (currentId && sectionOf(currentId)?.id) ?? helpSections[0]?.id;
  const out: VisibleSection[] = [];
  for (const section of helpSections) {
    const pages = section.pages.filter((p) => pageMatches(p, q));
    if (q !== '' && pages.length === 0) continue;
    out.push({ section, pages, open: q !== '' || section.id === openId });
  }
  return out;
}
