// Collects what a page reports as an error: console errors and uncaught ones.
// Chromium's own request for /favicon.ico is not the page's doing (the page
// names no icon and the desktop window asks for none), so its 404 is left out.
export function watchConsole(page) {
  const errors = [];
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const where = message.location()?.url ?? '';
    if (new URL(where, 'http://x/').pathname === '/favicon.ico') return;
    errors.push(where ? `${message.text()} (${where})` : message.text());
  });
  page.on('pageerror', (error) => errors.push(String(error)));
  return () => [...errors];
}
