// The update check: the maker's update file, version order and the rule that
// decides which download addresses the page offers.

export type UpdateKind = 'available' | 'current' | 'offline' | 'unavailable';
export interface UpdateCheck {
  kind: UpdateKind;
  version?: string;
  url?: string;
  releaseDate?: string;
}

function versionPieces(text: string): number[] {
  return text.split('.').map((piece) => {
    const digits = /^\d+/.exec(piece);
    return digits ? Number(digits[0]) : 0;
  });
}

/** True when `offered` is a later version than `running` (dotted numbers, missing pieces 0). */
export function isNewerVersion(offered: string, running: string): boolean {
  const a = versionPieces(offered);
  const b = versionPieces(running);
  for (let i = 0; i < Math.max(a.length, b.length); i += 1) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

/** The normalised download address when it is https on the web host itself, else null. */
export function acceptDownloadUrl(value: unknown, webHost: string): string | null {
  if (typeof value !== 'string') return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:') return null;
  if (url.hostname !== webHost.toLowerCase()) return null;
  if (url.username !== '' || url.password !== '' || url.port !== '') return null;
  // An explicit default port is dropped by the parser; refuse it as well.
  if (/^https:\/\/[^/?#]*:\d*(?:[/?#]|$)/i.test(value.trim())) return null;
  return url.href;
}

/** Asks the maker's web site for the newest version; `appVersion` gives the running one. */
export async function checkForUpdates(
  appVersion: () => Promise<string>,
  webHost: string,
  fetcher: typeof fetch = (input, init) => fetch(input, init),
): Promise<UpdateCheck> {
  const running = await appVersion();
  let response: Response;
  try {
    response = await fetcher(`https://${webHost}/downloads/tarnsight/latest.json`, {
      cache: 'no-store',
    });
  } catch {
    return { kind: 'offline' };
  }
  if (response.status < 200 || response.status > 299) return { kind: 'unavailable' };
  let body: unknown;
  try {
    body = JSON.parse(await response.text());
  } catch {
    return { kind: 'unavailable' };
  }
  const record = (body && typeof body === 'object' ? body : {}) as Record<string, unknown>;
  const version = record['version'];
  if (typeof version !== 'string' || version === '') return { kind: 'unavailable' };
  if (!isNewerVersion(version, running)) return { kind: 'current', version: running };
  const answer: UpdateCheck = { kind: 'available', version };
  const url = acceptDownloadUrl(record['url'], webHost);
  if (url !== null) answer.url = url;
  if (typeof record['releaseDate'] === 'string') answer.releaseDate = record['releaseDate'];
  return answer;
}
