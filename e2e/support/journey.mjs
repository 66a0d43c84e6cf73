// What every page journey checks and keeps: console errors and uncaught
// exceptions of the page, and screenshots under build/dev/test-logs.

import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const TOP = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const TEST_LOGS = process.env.MH_TEST_LOGS ?? path.join(TOP, 'build', 'dev', 'test-logs');

// Collects console errors and page exceptions from now on; call the answer to read them.
export function watchConsole(page) {
  const errors = [];
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const where = message.location().url;
    // The browser asks for a site icon the page never names; the window does not.
    if (new URL(where || 'about:blank').pathname === '/favicon.ico') return;
    errors.push(`console: ${message.text()}${where ? ` (${where})` : ''}`);
  });
  page.on('pageerror', (error) => errors.push(`exception: ${error.message}`));
  return () => [...errors];
}

// Saves a screenshot of the page as build/dev/test-logs/<name>.png and answers its path.
export async function keepScreenshot(page, name) {
  await mkdir(TEST_LOGS, { recursive: true });
  const file = path.join(TEST_LOGS, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}
