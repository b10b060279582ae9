// The page's side of the wire to the desktop process. Commands are POSTed to
// /__ipc/{command}, the window's own operations to /__shell/{operation}; the
// back end pushes to the page by calling window.__tarnsightHost.deliver.

export type PushHandler = (payload: unknown) => void;

const pushHandlers = new Map<string, Set<PushHandler>>();
const channelHandlers = new Map<number, (message: unknown) => void>();
let channelCounter = 0;

async function post(prefix: string, name: string, args: unknown): Promise<Response> {
  const response = await fetch(prefix + name, {
    method: 'POST',
    headers: { 'X-Tarnsight-IPC': '1', 'Content-Type': 'application/json' },
    body: JSON.stringify(args ?? {}),
  });
  if (!response.ok) {
    // The back end's sentence, as a plain string, so String(failure) shows it.
    throw await response.text();
  }
  return response;
}

async function answerOf(response: Response): Promise<unknown> {
  const text = await response.text();
  return text === '' ? null : JSON.parse(text);
}

/** Calls one back-end command with its argument object. */
export async function invoke<T = unknown>(command: string, args: object = {}): Promise<T> {
  const response = await post('/__ipc/', command, args);
  if (command === 'read_range') return new Uint8Array(await response.arrayBuffer()) as T;
  return (await answerOf(response)) as T;
}

/** Calls one of the window's own operations (dialogs, windows, events). */
export async function shellOp<T = unknown>(operation: string, args: object = {}): Promise<T> {
  return (await answerOf(await post('/__shell/', operation, args))) as T;
}

/** Subscribes to one kind of push; answers the function that ends it. */
export function onPush(kind: string, handler: PushHandler): () => void {
  let set = pushHandlers.get(kind);
  if (!set) {
    set = new Set();
    pushHandlers.set(kind, set);
  }
  set.add(handler);
  return () => {
    set.delete(handler);
  };
}

/** The name under which the back end knows a channel (and the scan it carries). */
export function channelName(id: number): string {
  return `__CHANNEL__:${id}`;
}

/** A new channel whose messages go to the handler; answers its wire name and number. */
export function openChannel(handler: (message: unknown) => void): { name: string; id: number } {
  channelCounter += 1;
  const id = channelCounter;
  channelHandlers.set(id, handler);
  return { name: channelName(id), id };
}

export function closeChannel(id: number): void {
  channelHandlers.delete(id);
}

/** Hands one push to its handlers; the payload is JSON text. */
export function deliver(kind: string, payload: string): void {
  let value: unknown;
  try {
    value = JSON.parse(payload);
  } catch {
    return;
  }
  if (kind === 'channel') {
    const message = value as { id?: unknown; message?: unknown } | null;
    const id = typeof message?.id === 'number' ? message.id : NaN;
    channelHandlers.get(id)?.(message?.message);
    return;
  }
  for (const handler of [...(pushHandlers.get(kind) ?? [])]) handler(value);
}

declare global {
  interface Window {
    __tarnsightHost?: { deliver(kind: string, payload: string): void };
    __vantorE2E?: { answers?: (string | null)[] };
  }
}

/** Makes the push entry point known to the desktop shell. Called before the first call. */
export function installPushEntry(): void {
  window.__tarnsightHost = { deliver };
}
