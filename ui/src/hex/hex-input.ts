// What the hex view's go-to and find boxes mean. Pure.

/** The offset a go-to text names, kept inside the file; null when the text names none. */
export function parseGotoOffset(text: string, size: number): number | null {
  const t = text.trim();
  if (t === '') return null;
  let value: number;
  if (/^0x/i.test(t)) {
    const m = /^([+-]?)([0-9a-f]+)/i.exec(t.slice(2));
    if (!m) return null;
    value = parseInt(m[2]!, 16) * (m[1] === '-' ? -1 : 1);
  } else if (/^\d+$/.test(t)) {
    value = parseInt(t, 10);
  } else {
    const m = /^([+-]?)([0-9a-f]+)/i.exec(t);
    if (!m) return null;
    value = parseInt(m[2]!, 16) * (m[1] === '-' ? -1 : 1);
  }
  return Math.max(0, Math.min(size - 1, value));
}

/** The bytes a find text searches for: "/text" or hexadecimal pairs; null when it names none. */
export function parseFindPattern(text: string): Uint8Array | null {
  const t = text.trim();
  if (t === '') return null;
  if (t.startsWith('/')) {
    const body = t.slice(1);
    if (body === '') return null;
    const out = new Uint8Array(body.length);
    for (let i = 0; i < body.length; i += 1) out[i] = body.charCodeAt(i) & 0xff;
    return out;
  }
  const digits = t.replace(/0x/gi, '').replace(/[\s,]/g, '');
  if (digits.length < 2 || digits.length % 2 !== 0 || !/^[0-9a-f]+$/i.test(digits)) return null;
  const out = new Uint8Array(digits.length / 2);
  for (let i = 0; i < out.length; i += 1) out[i] = parseInt(digits.slice(i * 2, i * 2 + 2), 16);
  return out;
}
