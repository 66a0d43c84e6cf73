// Small pieces the page journeys share: console errors seen, and where their
// screenshots are kept.

import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const TOP = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const TEST_LOGS = path.join(TOP, 'build', 'dev', 'test-logs');

// Every console error and uncaught page error from now on. The browser's own
// request for /favicon.ico (the page names no icon) is not the page's error.
export function watchConsole(page) {
  const errors = [];
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    if (new URL(message.location().url || 'about:blank').pathname === '/favicon.ico') return;
    errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(String(error)));
  return () => [...errors];
}

export async function keepScreenshot(page, name) {
  await mkdir(TEST_LOGS, { recursive: true });
  const file = path.join(TEST_LOGS, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// The texts of every element a locator matches, trimmed.
export async function texts(locator) {
  return (await locator.allTextContents()).map((text) => text.trim());
}
