// The reads of one file, queued so that what the view shows now goes first.
// At most three reads run at once, of them at most one background read (a
// whole cache page asked ahead of need), so a read the user waits for never
// queues behind them. A queued read that is no longer wanted (its rows were
// scrolled past, its offset left) is dropped without asking the back end.

/** The failure of a queued read that was dropped before it ran. */
export class DroppedRead extends Error {
  constructor() {
    super('the read was no longer needed');
  }
}

interface Entry {
  urgent: boolean;
  wanted: () => boolean;
  run: (done: () => void) => void;
  drop: () => void;
}

export interface QueuedRead<T> {
  promise: Promise<T>;
  /** Makes a queued read urgent and always wanted (someone waits for it now). */
  promote(): void;
}

const MAX_RUNNING = 3;
const MAX_BACKGROUND = 1;

export class ReadQueue {
  private queue: Entry[] = [];
  private running = 0;
  private runningBackground = 0;

  get queued(): number {
    return this.queue.length;
  }

  add<T>(read: () => Promise<T>, urgent: boolean, wanted: () => boolean): QueuedRead<T> {
    let resolve!: (value: T) => void;
    let reject!: (failure: unknown) => void;
    const promise = new Promise<T>((yes, no) => {
      resolve = yes;
      reject = no;
    });
    const entry: Entry = {
      urgent,
      wanted,
      run: (done) => {
        let answer: Promise<T>;
        try {
          answer = read();
        } catch (failure) {
          answer = Promise.reject(failure);
        }
        answer.then(resolve, reject).finally(done);
      },
      drop: () => reject(new DroppedRead()),
    };
    this.queue.push(entry);
    this.pump();
    return {
      promise,
      promote: () => {
        entry.urgent = true;
        entry.wanted = () => true;
        this.pump();
      },
    };
  }

  private pump(): void {
    this.queue = this.queue.filter((e) => {
      if (e.wanted()) return true;
      e.drop();
      return false;
    });
    while (this.running < MAX_RUNNING) {
      let at = this.queue.findIndex((e) => e.urgent);
      if (at < 0 && this.runningBackground < MAX_BACKGROUND && this.queue.length > 0) at = 0;
      if (at < 0) return;
      const [entry] = this.queue.splice(at, 1);
      if (!entry) return;
      const background = !entry.urgent;
      this.running += 1;
      if (background) this.runningBackground += 1;
      entry.run(() => {
        this.running -= 1;
        if (background) this.runningBackground -= 1;
        this.pump();
      });
    }
  }
}
