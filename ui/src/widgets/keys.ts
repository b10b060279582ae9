// Key names as the page's key handlers compare them. Under X, Shift+Tab
// arrives as the key sym ISO_Left_Tab, which WebKitGTK names "Unidentified";
// its physical key is still Tab, so it is read as Tab with Shift held.

export function keyName(event: KeyboardEvent): string {
  return event.key === 'Unidentified' && event.code === 'Tab' ? 'Tab' : event.key;
}
