/** A file the user chose, dropped or had handed over. */
export interface FileRef {
  name: string;
  path: string;
  size: number;
}

/** The last component of a path split at "\" and "/"; the whole path when that is empty. */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  const last = parts[parts.length - 1] ?? '';
  return last === '' ? path : last;
}

/** The text after the last "." of a file name, in lower case ("" when there is none). */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}
