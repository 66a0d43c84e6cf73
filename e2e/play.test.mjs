// A newcomer's first play from the page, on the shipped demo world itself
// (tests/world/scenarios/demo.json, as `scripts/run --demo` starts it): sign in
// with the two-step code, the server's player count, the install with its stage
// messages under the progress bar, the stand-in game running and closing, then
// OYNA and a second play with everything installed.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { command } from './support/launcher.mjs';
import { keepScreenshot } from './support/checks.mjs';
import { signInWithCode, startSession } from './support/session.mjs';

const TWO_STEP = { username: 'IkiAdim', password: 'demo1234', code: '123456' };

// The hero line and the fill of its bar, each time either changes.
function recordHero() {
  window.__hero = [];
  const note = () => {
    const message = document.querySelector('.home .hero-message')?.textContent ?? null;
    const fill = document.querySelector('.home .hero-fill')?.style.width ?? null;
    const last = window.__hero.at(-1);
    if (!last || last.message !== message || last.fill !== fill) {
      window.__hero.push({ message, fill });
    }
  };
  new MutationObserver(note).observe(document.body, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
  });
  note();
}

describe('playing from the home page', { timeout: 300_000 }, () => {
  let session;
  let launcher;
  let page;
  let violations;
  let consoleErrors;

  before(async () => {
    session = await startSession({
      // No change: the demo file itself, so the shipped demo stays playable.
      world: true,
      // The stand-in game runs for three seconds; the window stays as it is.
      settings: { closeBehaviour: 'keep', jvmArgs: '-Dmorvenhald.standin.millis=3000' },
    });
    launcher = session.launcher;
    ({ page, violations, consoleErrors } = await session.openPage());
  });

  after(async () => {
    // Let a game still running end before its launcher goes.
    await page
      ?.locator('.shell[data-state="idle"]')
      .waitFor({ timeout: 30_000 })
      .catch(() => undefined);
    await session?.close();
  });

  it('signs in with the code, reaches the server and offers the install', async () => {
    await signInWithCode(page, TWO_STEP);
    await page.locator('.home .hero-play-label', { hasText: 'YÜKLE' }).waitFor({ timeout: 20_000 });
    assert.equal(await page.locator('.home .hero-play').isDisabled(), false);

    // The address the launcher builds from the demo manifest, label and all.
    const status = await command(launcher, 'check_status');
    assert.equal(status.ok.reachable, true, JSON.stringify(status));
    assert.match(status.ok.server, /^127\.0\.0\.1:\d+$/);
    const server = await command(launcher, 'server_status', { address: status.ok.server });
    assert.equal(server.ok.online, 23);
    assert.equal(server.ok.max, 200);
    await page.waitForFunction(
      () => document.querySelector('.server-text')?.textContent === '23 kişi çevrimiçi',
      null,
      { timeout: 15_000 },
    );
    assert.match(
      (await page.locator('.home .hero-message').textContent()) ?? '',
      /^Kurulum gerekiyor — yaklaşık .+ inecek\.$/,
    );
  });

  it('installs with its stage messages and the bar filling, then runs the game', async () => {
    await page.evaluate(recordHero);
    await page.locator('.home .hero-play').click();
    await page.locator('.shell[data-state="running"]').waitFor({ timeout: 240_000 });
    assert.equal(await page.locator('.home .hero-message').textContent(), 'Oyun açık.');
    await keepScreenshot(page, 'play-running');
    assert.deepEqual(await command(launcher, 'is_game_running'), { ok: true });

    const seen = await page.evaluate(() => window.__hero);
    const messages = seen.map((entry) => entry.message);
    const stages = [
      'Oyun dosyaları hazırlanıyor…',
      'Java çalışma ortamı indiriliyor…',
      'Java kuruluyor…',
      'Oyun başlatılıyor…',
      'Oyun açık.',
    ];
    const at = stages.map((text) => messages.indexOf(text));
    assert.ok(
      at.every((index) => index >= 0),
      `stages missing from ${JSON.stringify(messages)}`,
    );
    assert.deepEqual(
      [...at].sort((a, b) => a - b),
      at,
      `stages out of order: ${JSON.stringify(messages)}`,
    );
    assert.ok(
      messages.some((text) => /^\d+ dosya indiriliyor \(.+\)$/.test(text ?? '')),
      JSON.stringify(messages),
    );
    // The bar stands under every stage message, filled to the reported share.
    for (const entry of seen.filter((e) => stages.slice(0, 4).includes(e.message))) {
      const fill = parseFloat(entry.fill ?? 'NaN');
      assert.ok(fill >= 0 && fill <= 100, JSON.stringify(entry));
    }
  });

  it('comes back when the game closes and plays again without installing Java', async () => {
    await page.locator('.shell[data-state="idle"]').waitFor({ timeout: 60_000 });
    // Everything installed and the pack recorded: the button plays at once.
    await page.locator('.home .hero-play-label', { hasText: 'OYNA' }).waitFor({ timeout: 30_000 });
    assert.equal(await page.locator('.home .hero-play').isDisabled(), false);
    const status = await command(launcher, 'check_status');
    assert.equal(status.ok.state, 'play');
    assert.equal(status.ok.downloadBytes, 0);
    assert.deepEqual(await command(launcher, 'is_game_running'), { ok: false });
    await keepScreenshot(page, 'play-ready');

    await page.evaluate(recordHero);
    await page.locator('.home .hero-play').click();
    await page.locator('.shell[data-state="running"]').waitFor({ timeout: 60_000 });
    const messages = (await page.evaluate(() => window.__hero)).map((entry) => entry.message);
    assert.ok(messages.includes('Oyun başlatılıyor…'), JSON.stringify(messages));
    assert.equal(messages.includes('Java kuruluyor…'), false, JSON.stringify(messages));
    await page.locator('.shell[data-state="idle"]').waitFor({ timeout: 60_000 });

    const profile = await command(launcher, 'profile');
    assert.equal(profile.ok.username, TWO_STEP.username);
    assert.deepEqual(await violations(), []);
    assert.deepEqual(consoleErrors(), []);
  });
});
