// The page's animations where they can and cannot be seen, in chromium with
// motion allowed: the backdrop moves on the sign-in screen and waits under the
// opaque shell; the whole page stands still while its window is hidden.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startBrowser, startLauncher } from './support/launcher.mjs';
import { startWorld } from './support/world.mjs';

const WINDOW = { width: 1180, height: 740 };
const ACCOUNT = { user: 'MorvenDemo', password: 'demo1234' };

// In the page: each animation's name, computed play state and current time,
// read twice `gapMs` apart (longer than the slowest step, the aura's second).
function readAnimations(page, selector, gapMs = 1300) {
  return page.evaluate(
    async ({ selector, gapMs }) => {
      const read = () =>
        document
          .getAnimations()
          .filter((a) => a.effect?.target?.matches(selector))
          .map((a) => ({
            name: a.animationName,
            state: getComputedStyle(a.effect.target).animationPlayState,
            time: Number(a.currentTime),
          }));
      const first = read();
      await new Promise((resolve) => setTimeout(resolve, gapMs));
      return {
        first,
        second: read(),
        unseen: document.documentElement.hasAttribute('data-unseen'),
      };
    },
    { selector, gapMs },
  );
}

function assertMoving({ first, second }, what) {
  assert.ok(first.length > 0, `${what}: no animation`);
  for (const [i, a] of first.entries()) {
    assert.equal(a.state, 'running', `${what}: ${a.name} runs`);
    assert.ok(
      second[i].time > a.time,
      `${what}: ${a.name} moves on (${a.time} → ${second[i].time})`,
    );
  }
}

function assertStill({ first, second }, what) {
  assert.ok(first.length > 0, `${what}: no animation`);
  for (const [i, a] of first.entries()) {
    assert.equal(a.state, 'paused', `${what}: ${a.name} is paused`);
    assert.equal(second[i].time, a.time, `${what}: ${a.name} stands still`);
  }
}

describe('the animations where they cannot be seen', { timeout: 120_000 }, () => {
  let world;
  let launcher;
  let browser;
  let page;

  const reportVisibility = (state) =>
    page.evaluate((state) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);

  before(async () => {
    world = await startWorld();
    launcher = await startLauncher({ env: world.env });
    browser = await startBrowser();
    page = await browser.context.newPage();
    await page.setViewportSize(WINDOW);
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    await page.goto(launcher.url, { waitUntil: 'load' });
    await page.locator('.login').waitFor({ timeout: 20_000 });
  });

  after(async () => {
    await browser?.close();
    await launcher?.stop();
    await world?.stop();
  });

  it('moves the aura and the motes on the sign-in screen, after the shell of the start-up covered them', async () => {
    assert.equal(await page.locator('.backdrop-layer.covered').count(), 0);
    assertMoving(await readAnimations(page, '.aura, .mote'), 'sign-in screen');
  });

  // Headless chromium keeps its pages visible whatever its window does, so the
  // page hears here what a hidden or minimised window tells it.
  it('stops the whole page while its window is hidden and goes on once it shows again', async () => {
    await reportVisibility('hidden');
    const hidden = await readAnimations(page, '.aura, .mote, .login-logo');
    assert.equal(hidden.unseen, true);
    assertStill(hidden, 'hidden window');
    await reportVisibility('visible');
    const shown = await readAnimations(page, '.aura, .mote, .login-logo');
    assert.equal(shown.unseen, false);
    assertMoving(shown, 'shown window');
  });

  it('pauses the backdrop under the opaque shell once signed in, while the hero moves', async () => {
    await page.locator('input[name="username"]').fill(ACCOUNT.user);
    await page.locator('input[name="password"]').fill(ACCOUNT.password);
    await page.locator('button[type="submit"]').click();
    await page.locator('.home .hero-zoom').waitFor({ timeout: 30_000 });
    assert.equal(await page.locator('.backdrop-layer.covered').count(), 1);
    assert.equal(
      await page.locator('.backdrop-layer').evaluate((e) => getComputedStyle(e).visibility),
      'hidden',
    );
    assertStill(await readAnimations(page, '.aura, .mote'), 'backdrop under the shell');
    assertMoving(await readAnimations(page, '.hero-zoom', 1200), 'home hero');
  });
});
