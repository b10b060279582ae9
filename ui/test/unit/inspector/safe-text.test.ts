import { describe, expect, it } from 'vitest';
import { setSafePreText, setSafeText, visibleText } from '../../../src/widgets/safe-text';

const tok = (code: string) => `<span class="ctl-token mono">⟨U+${code}⟩</span>`;

describe('safe text', () => {
  it('shows direction and control characters as tokens', () => {
    expect(visibleText('report\u202Etxt.exe\u0000\u2066')).toBe(
      'report⟨U+202E⟩txt.exe⟨U+0000⟩⟨U+2066⟩',
    );
    const el = document.createElement('div');
    setSafeText(el, 'a\u202Eb\u200Fc');
    expect(el.innerHTML).toBe(`a${tok('202E')}b${tok('200F')}c`);
    setSafeText(el, 'plain é ✓');
    expect(el.innerHTML).toBe('plain é ✓');
  });

  it('keeps one-line values on one line: line breaks and tabs are tokens there', () => {
    const el = document.createElement('span');
    setSafeText(el, 'name\nline2\r\n\tx');
    expect(el.innerHTML).toBe(`name${tok('000A')}line2${tok('000D')}${tok('000A')}${tok('0009')}x`);
  });

  it.each([
    [
      'line feeds',
      'Section "Main"\n  SetOutPath $INSTDIR\nSectionEnd',
      'Section "Main"\n  SetOutPath $INSTDIR\nSectionEnd',
    ],
    [
      'CR LF pairs, markup as text',
      '<Manifest>\r\n  <Payload/>\r\n</Manifest>',
      '&lt;Manifest&gt;\r\n  &lt;Payload/&gt;\r\n&lt;/Manifest&gt;',
    ],
    ['tabs', 'Exec\t"$INSTDIR\\a.exe"\n', 'Exec\t"$INSTDIR\\a.exe"\n'],
    ['a lone CR', 'a\rb', `a${tok('000D')}b`],
    [
      'other controls',
      'x\u0000y\u000bz\u001b\u0085',
      `x${tok('0000')}y${tok('000B')}z${tok('001B')}${tok('0085')}`,
    ],
    [
      'direction controls',
      'one\n\u202Eexe.txt\n\u2066two',
      `one\n${tok('202E')}exe.txt\n${tok('2066')}two`,
    ],
    ['empty text', '', ''],
  ])('keeps the lines of preformatted text: %s', (_, text, html) => {
    const pre = document.createElement('pre');
    pre.textContent = 'old';
    setSafePreText(pre, text);
    expect(pre.innerHTML).toBe(html);
  });
});
