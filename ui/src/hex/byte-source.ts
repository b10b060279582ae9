// Random access to one file's bytes through a reader, with a cache of 1 MiB
// pages in least-recently-used order. The page never holds the whole file.

export const PAGE_SIZE = 1_048_576;
export const MAX_PAGES = 256;
const MAX_ATTEMPTS = 8;

export type ByteReader = (offset: number, length: number) => Promise<Uint8Array>;

export class StreamingByteSource {
  /** Cached pages; a Map keeps insertion order, so the first entry is the least recently used. */
  readonly pages = new Map<number, Uint8Array>();
  readonly inflight = new Map<number, Promise<Uint8Array>>();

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

  /** The bytes when every page of the range is cached; starts no read. */
  peek(offset: number, length: number): Uint8Array | undefined {
    const [start, end] = this.clamp(offset, length);
    if (start === end) return new Uint8Array(0);
    const [first, last] = this.pageRange(start, end);
    for (let p = first; p <= last; p += 1) if (!this.pages.has(p)) return undefined;
    return this.assemble(start, end, first, last);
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

  loadPage(page: number): Promise<Uint8Array> {
    const cached = this.touch(page);
    if (cached) return Promise.resolve(cached);
    const pending = this.inflight.get(page);
    if (pending) return pending;
    const base = page * PAGE_SIZE;
    const load = this.reader(base, Math.min(PAGE_SIZE, this.size - base)).then(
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
    this.inflight.set(page, load);
    return load;
  }

  evict(): void {
    while (this.pages.size > MAX_PAGES) {
      const oldest = this.pages.keys().next().value as number;
      this.pages.delete(oldest);
    }
  }
}
