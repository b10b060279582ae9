import { afterEach, describe, expect, it, vi } from 'vitest';
import { copyButton } from '../../../src/views/inspector/widgets';

afterEach(() => vi.useRealTimers());

describe('copy button', () => {
  it('shows Copied for 1500 ms even when the clipboard refuses, and does not pass the click on', async () => {
    vi.useFakeTimers();
    // jsdom has neither a clipboard nor a copy command: both ways fail.
    const outer = vi.fn();
    const holder = document.createElement('div');
    holder.addEventListener('click', outer);
    const button = copyButton('Copy command', () => 'msiexec /i a.msi');
    holder.appendChild(button);
    button.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(button.textContent).toBe('Copied');
    vi.advanceTimersByTime(1499);
    expect(button.textContent).toBe('Copied');
    vi.advanceTimersByTime(1);
    expect(button.textContent).toBe('Copy command');
    expect(outer).not.toHaveBeenCalled();
  });
});
