import { describe, expect, it } from 'vitest';
import {
  DroppedRead,
  MAX_PAGES,
  PAGE_SIZE,
  StreamingByteSource,
} from '../../../src/hex/byte-source';

/** A reader whose bytes are the low 8 bits of offset / 7; it counts calls and can answer short pages. */
function fakeReader(options: { shortPages?: Set<number>; tiny?: boolean } = {}) {
  const calls: [number, number][] = [];
  const reader = async (offset: number, length: number) => {
    calls.push([offset, length]);
    await Promise.resolve();
    const page = Math.floor(offset / PAGE_SIZE);
    const n = options.tiny ? 1 : options.shortPages?.has(page) ? Math.floor(length / 2) : length;
    const out = new Uint8Array(n);
    for (let i = 0; i < n; i += 1) out[i] = Math.floor((offset + i) / 7) & 0xff;
    return out;
  };
  return { calls, reader };
}

const expected = (offset: number, length: number) =>
  Uint8Array.from({ length }, (_, i) => Math.floor((offset + i) / 7) & 0xff);

describe('StreamingByteSource', () => {
  it('never calls the reader for a file of 0 bytes', async () => {
    const { calls, reader } = fakeReader();
    const source = new StreamingByteSource(0, reader);
    expect(await source.read(0, 100)).toEqual(new Uint8Array(0));
    expect(source.peek(5, 10)).toEqual(new Uint8Array(0));
    expect(calls).toEqual([]);
  });

  it('clamps ranges and floors both ends', () => {
    const source = new StreamingByteSource(100, fakeReader().reader);
    expect(source.clamp(-5, 10)).toEqual([0, 5]);
    expect(source.clamp(1.7, 2.6)).toEqual([1, 4]);
    expect(source.clamp(90, 50)).toEqual([90, 100]);
    expect(source.clamp(150, 5)).toEqual([100, 100]);
  });

  it('joins two pages for a read across their boundary, and peeks only what is cached', async () => {
    const { calls, reader } = fakeReader();
    const source = new StreamingByteSource(3 * PAGE_SIZE, reader);
    expect(source.peek(1_048_568, 16)).toBeUndefined();
    expect(calls).toEqual([]);
    const bytes = await source.read(1_048_568, 16);
    expect(bytes).toEqual(expected(1_048_568, 16));
    expect(calls).toEqual([
      [0, PAGE_SIZE],
      [PAGE_SIZE, PAGE_SIZE],
    ]);
    expect(source.peek(1_048_568, 16)).toEqual(bytes);
    // Inside one page the answer is a view of the cached page.
    const inside = await source.read(10, 4);
    expect(inside.buffer).toBe(source.pages.get(0)!.buffer);
  });

  it('makes one reader call for two concurrent reads of one page, and caches no failure', async () => {
    const { calls, reader } = fakeReader();
    const source = new StreamingByteSource(PAGE_SIZE + 10, reader);
    const [a, b] = await Promise.all([source.read(5, 3), source.read(100, 3)]);
    expect(a).toEqual(expected(5, 3));
    expect(b).toEqual(expected(100, 3));
    expect(calls).toHaveLength(1);
    expect(await source.read(PAGE_SIZE, 100)).toHaveLength(10);
    expect(calls[1]).toEqual([PAGE_SIZE, 10]);

    let fail = true;
    const flaky = new StreamingByteSource(10, async (o, l) => {
      if (fail) throw new Error('gone (os error 2)');
      return expected(o, l);
    });
    await expect(flaky.read(0, 4)).rejects.toThrow('gone (os error 2)');
    expect(flaky.pages.size).toBe(0);
    fail = false;
    expect(await flaky.read(0, 4)).toEqual(expected(0, 4));
  });

  it('evicts the least recently used page, sparing a touched one', async () => {
    const { calls, reader } = fakeReader({ tiny: true });
    const source = new StreamingByteSource(300 * PAGE_SIZE, reader);
    for (let p = 0; p < MAX_PAGES; p += 1) await source.read(p * PAGE_SIZE, 1);
    await source.read(0, 1); // page 0 touched: page 1 is now the oldest
    await source.read(MAX_PAGES * PAGE_SIZE, 1);
    expect(source.pages.size).toBe(MAX_PAGES);
    expect(source.pages.has(0)).toBe(true);
    expect(source.pages.has(1)).toBe(false);
    const before = calls.length;
    await source.read(0, 1);
    expect(calls.length).toBe(before);
    await source.read(PAGE_SIZE, 1);
    expect(calls.length).toBe(before + 1);
  });

  it('gives up on a read of more pages than the cache holds', async () => {
    const { reader } = fakeReader({ tiny: true });
    const source = new StreamingByteSource(400 * PAGE_SIZE, reader);
    await expect(source.read(0, 300 * PAGE_SIZE)).rejects.toThrow(
      'StreamingByteSource.read: pages 0-299 kept getting evicted before they could all be assembled together (cache thrashing under MAX_PAGES=256); gave up after 8 attempts',
    );
  });

  it('leaves zeros behind a short page in a multi-page read', async () => {
    const { reader } = fakeReader({ shortPages: new Set([0]) });
    const source = new StreamingByteSource(2 * PAGE_SIZE, reader);
    const one = await source.read(0, PAGE_SIZE);
    expect(one).toHaveLength(PAGE_SIZE / 2);
    expect([...(await source.read(PAGE_SIZE / 2 - 2, 6))]).toEqual([
      ...expected(PAGE_SIZE / 2 - 2, 2),
    ]);
    const across = await source.read(PAGE_SIZE - 2, 4);
    expect([...across]).toEqual([0, 0, ...expected(PAGE_SIZE, 2)]);
  });

  describe('reads the view waits for', () => {
    /** A reader whose answers wait until `answer` lets them go, oldest first. */
    function heldReader() {
      const calls: [number, number][] = [];
      const held: (() => void)[] = [];
      const reader = (offset: number, length: number) => {
        calls.push([offset, length]);
        return new Promise<Uint8Array>((done) => held.push(() => done(expected(offset, length))));
      };
      const answer = async () => {
        held.shift()?.();
        await new Promise((r) => setTimeout(r, 0));
      };
      return { calls, reader, answer };
    }

    it('go ahead of background pages, and a page scrolled past is never asked for', async () => {
      const { calls, reader, answer } = heldReader();
      const source = new StreamingByteSource(200 * PAGE_SIZE, reader);
      const wanted = new Set([0, 1, 2, 3]);
      source.prefetch(0, 4 * PAGE_SIZE, (p) => wanted.has(p));
      // One background load at a time; the view's own small read starts at once.
      const near = source.readNow(150 * PAGE_SIZE + 5, 100);
      expect(calls).toEqual([
        [0, PAGE_SIZE],
        [150 * PAGE_SIZE + 5, 100],
      ]);
      wanted.clear();
      await answer();
      await answer();
      expect(await near).toEqual(expected(150 * PAGE_SIZE + 5, 100));
      expect(calls).toHaveLength(2);
      // What was read on its own serves a peek inside it.
      expect(source.peek(150 * PAGE_SIZE + 20, 10)).toEqual(expected(150 * PAGE_SIZE + 20, 10));
      expect(source.pages.has(0)).toBe(true);
    });

    it('drop a queued read that is no longer wanted, and keep a page someone joined', async () => {
      const { calls, reader, answer } = heldReader();
      const source = new StreamingByteSource(200 * PAGE_SIZE, reader);
      const busy = [1, 2, 3].map((i) => source.readNow(i * PAGE_SIZE, 16));
      let wantLate = true;
      const late = source.readNow(9 * PAGE_SIZE, 16, () => wantLate).catch((e: unknown) => e);
      expect(calls).toHaveLength(3);
      wantLate = false;
      await answer();
      expect(await late).toBeInstanceOf(DroppedRead);
      await Promise.all([answer(), answer()]);
      await Promise.all(busy);
      expect(calls).toHaveLength(3);

      let background = true;
      source.prefetch(50 * PAGE_SIZE, 1, () => background);
      const joined = source.read(50 * PAGE_SIZE + 3, 4);
      background = false;
      await answer();
      expect(await joined).toEqual(expected(50 * PAGE_SIZE + 3, 4));
      expect(calls).toHaveLength(4);
    });
  });
});
