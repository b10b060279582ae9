import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Report } from '../../../src/model/report';
import { InspectorView } from '../../../src/views/inspector/inspector-view';
import { fakeHost, reportOf } from '../fake-host';

function report(): Report {
  return {
    ...reportOf('d.msi'),
    file: { name: 'd.msi', path: '/files/d.msi', size: 4096 },
    regions: [
      { start: 0, length: 8, kind: 'struct', category: 'header', label: 'Header', children: [] },
    ],
  };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['requestAnimationFrame'] });
  document.body.replaceChildren();
});
afterEach(() => vi.useRealTimers());

describe('hex tab', () => {
  it('is made on the first visit, kept, fed by the host and selects what showBytes asks', async () => {
    const host = fakeHost({
      peregrimInstalled: vi.fn(async () => false),
      readRange: vi.fn(async () => new Uint8Array(4)),
    });
    const view = new InspectorView(host, report(), '/files/d.msi', { stepIn: vi.fn() });
    document.body.appendChild(view.el);
    view.showTab('x-hex');
    const root = view.body.firstElementChild;
    expect(root?.classList.contains('hex-view')).toBe(true);
    view.showTab('x-overview');
    view.showBytes(4090, 100);
    expect(view.current).toBe('x-hex');
    expect(view.body.firstElementChild).toBe(root);
    vi.advanceTimersToNextFrame();
    vi.advanceTimersToNextFrame();
    // The range is kept inside the file: 6 bytes from 4090.
    const status = () => root!.querySelector('.hex-status')!.textContent;
    expect(status()).toContain('Sel 0x00000FFA–0x00000FFF (6 bytes)');
    view.showBytes(0);
    vi.advanceTimersToNextFrame();
    vi.advanceTimersToNextFrame();
    expect(status()).toMatch(/^Offset 0x00000000 \(0\).*Sel 1 byte$/);
    expect(root!.querySelector('.hex-nav .hex-node-label')!.textContent).toBe('Header');
    expect(host.readRange).toHaveBeenCalledWith('/files/d.msi', 0, 4096);
  });

  it('has no Hex tab and ignores showBytes without a path', () => {
    const host = fakeHost({ peregrimInstalled: vi.fn(async () => false) });
    const view = new InspectorView(host, report(), '', { stepIn: vi.fn() });
    expect(view.tabs().map((t) => t.id)).not.toContain('x-hex');
    view.showBytes(5);
    expect(view.current).toBe('x-overview');
  });
});
