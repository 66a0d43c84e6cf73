// One journey's set-up in one place: the test world if the journey needs one,
// the launcher serving the page against it, optionally signed in and with some
// settings saved, then chromium on the page. close() ends all of it.
import assert from 'node:assert/strict';
import { watchConsole } from './checks.mjs';
import { command, startBrowser, startLauncher, watchPolicy } from './launcher.mjs';
import { startWorld } from './world.mjs';

// The launcher window's size, at which the page is designed to be seen.
export const WINDOW_SIZE = { width: 1180, height: 740 };

// Options:
//   world     true for the demo world, a function to change its scenario
//             (startWorld's `change`), absent for no world
//   home      a data folder to start the launcher in (startLauncher's `home`)
//   launch    starts the launcher from the world's environment, in place of
//             startLauncher (the Windows journey's launcher under Wine)
//   signIn    { username, password, code } signed in through the login command
//   settings  fields saved over the loaded settings through save_settings
// The world, the launcher and the browser are set on the session as they come
// up, so close() ends whatever started even when a later step fails.
export async function startSession(options = {}) {
  const session = new Session(options);
  try {
    if (options.world) {
      session.world = await startWorld(options.world === true ? undefined : options.world);
    }
    await session.startLauncher();
    if (options.signIn) await session.signIn(options.signIn);
    if (options.settings) await session.saveSettings(options.settings);
    session.browser = await startBrowser();
  } catch (error) {
    await session.close();
    throw error;
  }
  return session;
}

// Signs in through the page's form with the two-step code and waits for the
// shell. `timeouts` gives the waits for the code field and for the shell in
// milliseconds; the launcher under Wine needs longer ones.
export async function signInWithCode(page, { username, password, code }, timeouts = {}) {
  const { codeMs = 10_000, shellMs = 30_000 } = timeouts;
  await page.locator('input[name="username"]').fill(username);
  await page.locator('input[name="password"]').fill(password);
  await page.locator('button[type="submit"]').click();
  await page.locator('input[name="code"]').waitFor({ timeout: codeMs });
  await page.locator('input[name="code"]').fill(code);
  await page.locator('button[type="submit"]').click();
  await page.locator('.shell[data-state="idle"]').waitFor({ timeout: shellMs });
}

class Session {
  world;
  launcher;
  browser;
  #options;

  constructor(options) {
    this.#options = options;
  }

  async startLauncher() {
    const env = this.world?.env ?? {};
    const { launch, home } = this.#options;
    this.launcher = launch ? await launch(env) : await startLauncher({ env, home });
  }

  // A second start on the same data, as after the window was closed.
  async restartLauncher() {
    const stopping = this.launcher;
    this.launcher = undefined;
    await stopping?.stop();
    await this.startLauncher();
  }

  command(name, args) {
    return command(this.launcher, name, args);
  }

  async signIn({ username, password, code = null }) {
    const answer = await this.command('login', { username, password, code });
    assert.equal(answer.ok?.username, username, JSON.stringify(answer));
    return answer.ok;
  }

  async saveSettings(fields) {
    const loaded = await this.command('load_settings');
    const saved = await this.command('save_settings', { settings: { ...loaded.ok, ...fields } });
    assert.equal(saved.ok, null, saved.error);
  }

  // A new tab on `url` (the launcher's page by default) at `size`, motion as
  // `reducedMotion` asks; either null leaves chromium's own. `before(page)` runs
  // before the page loads. The policy violations and console errors are
  // watched from the first script on.
  async openPage({
    url = this.launcher.url,
    size = WINDOW_SIZE,
    reducedMotion = 'reduce',
    before,
  } = {}) {
    const page = await this.browser.context.newPage();
    if (size) await page.setViewportSize(size);
    if (reducedMotion) await page.emulateMedia({ reducedMotion });
    const violations = await watchPolicy(page);
    const consoleErrors = watchConsole(page);
    if (before) await before(page);
    const response = await page.goto(url, { waitUntil: 'load' });
    return { page, violations, consoleErrors, response };
  }

  // Ends the browser, the launcher and the world in that order, each even when
  // one before it fails, so nothing is left to hold the test process open.
  async close() {
    try {
      await this.browser?.close();
    } finally {
      try {
        await this.launcher?.stop();
      } finally {
        await this.world?.stop();
      }
    }
  }
}
