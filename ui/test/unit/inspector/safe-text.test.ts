import { describe, expect, it } from 'vitest';
import { setSafeText, visibleText } from '../../../src/widgets/safe-text';

describe('safe text', () => {
  it('shows direction and control characters as tokens', () => {
    expect(visibleText('report\u202Etxt.exe\u0000\u2066')).toBe('report⟨U+202E⟩txt.exe⟨U+0000⟩⟨U+2066⟩');
    const el = document.createElement('div');
    setSafeText(el, 'a\u202Eb\u200Fc');
    expect(el.innerHTML).toBe('a<span class="ctl-token mono">⟨U+202E⟩</span>b<span class="ctl-token mono">⟨U+200F⟩</span>c');
    setSafeText(el, 'plain é ✓');
    expect(el.innerHTML).toBe('plain é ✓');
  });
});
