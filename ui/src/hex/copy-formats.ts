// The four texts a hex selection is copied as. Pure.

import { asciiGlyph } from './hex-helpers';

export type CopyForm = 'hex' | 'text' | 'carray' | 'base64';

export const copyForms: readonly { form: CopyForm; label: string }[] = [
  { form: 'hex', label: 'Copy as hex' },
  { form: 'text', label: 'Copy as text' },
  { form: 'carray', label: 'Copy as C array' },
  { form: 'base64', label: 'Copy as base64' },
];

const hex2 = (b: number) => b.toString(16).toUpperCase().padStart(2, '0');

function base64(bytes: Uint8Array): string {
  let out = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) {
    out += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return btoa(out);
}

export function formatCopy(bytes: Uint8Array, form: CopyForm): string {
  const parts: string[] = new Array<string>(bytes.length);
  switch (form) {
    case 'hex':
      for (let i = 0; i < bytes.length; i += 1) parts[i] = hex2(bytes[i]!);
      return parts.join(' ');
    case 'text':
      for (let i = 0; i < bytes.length; i += 1) parts[i] = asciiGlyph(bytes[i]!);
      return parts.join('');
    case 'carray':
      for (let i = 0; i < bytes.length; i += 1) parts[i] = `0x${hex2(bytes[i]!)}`;
      return `unsigned char data[] = {\n  ${parts.join(', ')}\n};`;
    case 'base64':
      return base64(bytes);
  }
}
