// Random access to one file's bytes through a reader, with a cache of 1 MiB
// pages in least-recently-used order. The page never holds the whole file.
// What the view shows is read first and small (`readNow`); whole pages follow
// in the background (`prefetch`), so that scrolling nearby is served from the
// cache, and a queued page load the view no longer needs is dropped.

import { ReadQueue, type QueuedRead } from './read-queue';

export { DroppedRead } from './read-queue';

export const PAGE_SIZE = 1_048_576;
export const MAX_PAGES = 256;
const MAX_ATTEMPTS = 8;
/** Ranges read on their own (`readNow`) that are kept for `peek`, and their largest size. */
const MAX_FRAGMENTS = 16;
export const MAX_FRAGMENT = 65_536;

export type ByteReader = (offset: number, length: number) => Promise<Uint8Array>;

export class StreamingByteSource {
  /** Cached pages; a Map keeps insertion order, so the first entry is the least recently used. */
  readonly pages = new Map<number, Uint8Array>();
  readonly inflight = new Map<number, QueuedRead<Uint8Array>>();
  /** Small ranges read on their own, newest last. */
  private fragments: { start: number; bytes: Uint8Array }[] = [];
  private readonly queue = new ReadQueue();

  constructor(
    readonly size: number,
    readonly reader: ByteReader,
  ) {}

  /** The range [start, end) inside the file, whole bytes only. */
  clamp(offset: number, length: number): [number, number] {
    const start = Math.max(0, Math.min(this.size, Math.floor(offset)));
    const end = Math.max(start, Math.min(this.size, Math.floor(offset + length)));
    return [start, end];
  }

  private pageRange(start: number, end: number): [number, number] {
    return [Math.floor(start / PAGE_SIZE), Math.floor((end - 1) / PAGE_SIZE)];
  }

  /** The bytes when every page of the range, or one kept fragment, holds them; starts no read. */
  peek(offset: number, length: number): Uint8Array | undefined {
    const [start, end] = this.clamp(offset, length);
    if (start === end) return new Uint8Array(0);
    const [first, last] = this.pageRange(start, end);
    let cached = true;
    for (let p = first; p <= last && cached; p += 1) cached = this.pages.has(p);
    if (cached) return this.assemble(start, end, first, last);
    for (let i = this.fragments.length - 1; i >= 0; i -= 1) {
      const f = this.fragments[i]!;
      if (f.start <= start && f.start + f.bytes.length >= end)
        return f.bytes.subarray(start - f.start, end - f.start);
    }
    return undefined;
  }

  /**
   * Reads a range of at most 64 KiB ahead of the queued page loads and keeps
   * it for `peek`. A read still queued when `wanted` turns false fails with
   * `DroppedRead` without asking the reader.
   */
  readNow(offset: number, length: number, wanted: () => boolean = () => true): Promise<Uint8Array> {
    const [start, end] = this.clamp(offset, Math.min(length, MAX_FRAGMENT));
    const cached = this.peek(start, end - start);
    if (cached) return Promise.resolve(cached);
    return this.queue
      .add(() => this.reader(start, end - start), true, wanted)
      .promise.then((bytes) => {
        this.fragments.push({ start, bytes });
        if (this.fragments.length > MAX_FRAGMENTS) this.fragments.shift();
        return bytes;
      });
  }

  /** Loads the pages of a range in the background; a queued page whose `wanted` turns false is dropped. */
  prefetch(offset: number, length: number, wanted: (page: number) => boolean): void {
    const [start, end] = this.clamp(offset, length);
    if (start === end) return;
    const [first, last] = this.pageRange(start, end);
    for (let p = first; p <= last; p += 1) {
      if (this.pages.has(p) || this.inflight.has(p)) continue;
      this.loadPage(p, () => wanted(p)).catch(() => undefined);
    }
  }

  async read(offset: number, length: number): Promise<Uint8Array> {
    const [start, end] = this.clamp(offset, length);
    if (start === end) return new Uint8Array(0);
    const [first, last] = this.pageRange(start, end);
    for (let attempt = 0; attempt < MAX_ATTEMPTS; attempt += 1) {
      const loads: Promise<Uint8Array>[] = [];
      for (let p = first; p <= last; p += 1) {
        if (this.pages.has(p)) this.touch(p);
        else loads.push(this.loadPage(p));
      }
      await Promise.all(loads);
      const bytes = this.assemble(start, end, first, last);
      if (bytes) return bytes;
    }
    throw new Error(
      `StreamingByteSource.read: pages ${first}-${last} kept getting evicted before they could all be assembled together ` +
        `(cache thrashing under MAX_PAGES=${MAX_PAGES}); gave up after ${MAX_ATTEMPTS} attempts`,
    );
  }

  /** The range from cached pages: a view for one page, a copy across pages; undefined when one is missing. */
  assemble(start: number, end: number, first: number, last: number): Uint8Array | undefined {
    if (first === last) {
      const page = this.touch(first);
      if (!page) return undefined;
      const from = start - first * PAGE_SIZE;
      return page.subarray(from, Math.min(page.length, from + (end - start)));
    }
    const out = new Uint8Array(end - start);
    for (let p = first; p <= last; p += 1) {
      const page = this.touch(p);
      if (!page) return undefined;
      const base = p * PAGE_SIZE;
      const from = Math.max(start, base) - base;
      const to = Math.min(end, base + PAGE_SIZE) - base;
      if (from < page.length)
        out.set(page.subarray(from, Math.min(to, page.length)), base + from - start);
    }
    return out;
  }

  /** Marks a cached page most recently used and answers it. */
  touch(page: number): Uint8Array | undefined {
    const bytes = this.pages.get(page);
    if (!bytes) return undefined;
    this.pages.delete(page);
    this.pages.set(page, bytes);
    return bytes;
  }

  /** A page, at once when cached; `background` loads wait behind the reads the view waits for. */
  loadPage(page: number, background?: () => boolean): Promise<Uint8Array> {
    const cached = this.touch(page);
    if (cached) return Promise.resolve(cached);
    const pending = this.inflight.get(page);
    if (pending) {
      if (!background) pending.promote();
      return pending.promise;
    }
    const base = page * PAGE_SIZE;
    const queued = this.queue.add(
      () => this.reader(base, Math.min(PAGE_SIZE, this.size - base)),
      !background,
      background ?? (() => true),
    );
    const load = queued.promise.then(
      (bytes) => {
        this.inflight.delete(page);
        this.pages.delete(page);
        this.pages.set(page, bytes);
        this.evict();
        return bytes;
      },
      (failure: unknown) => {
        this.inflight.delete(page);
        throw failure;
      },
    );
    this.inflight.set(page, { promise: load, promote: () => queued.promote() });
    return load;
  }

  evict(): void {
    while (this.pages.size > MAX_PAGES) {
      const oldest = this.pages.keys().next().value as number;
      this.pages.delete(oldest);
    }
  }
}
