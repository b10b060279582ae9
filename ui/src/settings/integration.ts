// Whether the host offers the right-click entry: Explorer's verb on Windows,
// the freedesktop entries on Linux.

export function integrationSupported(userAgent: string, platform: string): boolean {
  const names = (text: string) => /windows|linux/i.test(text);
  if (userAgent !== '') return names(userAgent) || (platform !== '' && names(platform));
  return names(platform);
}
