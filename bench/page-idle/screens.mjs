// What the idle benchmark and its trace share: the journeys' launcher, test
// world and chromium driver, the account they sign in with, and the screens
// of chromium with how each is reached.

import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const TOP = path.join(here, '..', '..');
const support = path.join(TOP, 'e2e', 'support');
export const { CHROMIUM_ARGS, command, startLauncher } = await import(
  path.join(support, 'launcher.mjs')
);
export const { startWorld } = await import(path.join(support, 'world.mjs'));
// The journeys' own driver of chromium.
export const { chromium } = createRequire(path.join(TOP, 'e2e', 'package.json'))('playwright-core');

export const WINDOW = { width: 1180, height: 740 };
export const ACCOUNT = { username: 'MorvenDemo', password: 'demo1234', code: null };

export const SCREENS = [
  { name: 'sign-in', ready: '.login', signIn: false },
  { name: 'home, signed in', ready: '.home .hero-play', signIn: true },
  {
    name: 'profile',
    ready: '.home .hero-play',
    rail: { label: 'Profil', ready: '.profile .skin-area' },
    signIn: true,
  },
];

// Signs the launcher's account in when `screen` needs it.
export async function prepareAccount(launcher, screen) {
  if (!screen.signIn) return;
  const signed = await command(launcher, 'login', ACCOUNT);
  if (!signed.ok) throw new Error(`the sign-in failed: ${signed.error}`);
}

// Opens the page at `url` and goes to `screen`; then the pointer leaves the
// page, as a player's does who looks elsewhere.
export async function openScreen(page, url, { ready, rail }) {
  await page.goto(url, { waitUntil: 'load' });
  await page.locator(ready).first().waitFor({ timeout: 30_000 });
  if (rail) {
    await page.locator(`.rail button[aria-label="${rail.label}"]`).click();
    await page.locator(rail.ready).first().waitFor({ timeout: 30_000 });
  }
  await page.mouse.move(0, WINDOW.height - 1);
}
