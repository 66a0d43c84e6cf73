// The settings page against the served launcher and the test world: every
// control rewrites settings.json in the data folder at once, the values come
// back after a reload, and the page stays free of errors and policy violations.
import assert from 'node:assert/strict';
import { readFile, rm, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { keepScreenshot, seriousAccessibilityViolations } from './support/checks.mjs';
import { command } from './support/launcher.mjs';
import { startSession } from './support/session.mjs';

const RECOMMENDED =
  '-XX:+UnlockExperimentalVMOptions -XX:+UseG1GC -XX:G1NewSizePercent=20 -XX:G1ReservePercent=20 -XX:MaxGCPauseMillis=50 -XX:G1HeapRegionSize=32M';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('the settings page', { timeout: 120_000 }, () => {
  let session;
  let launcher;
  let page;
  let violations;
  let consoleErrors;
  let system;
  let settingsFile;
  // What settings.json must hold after the steps so far.
  let expected;

  // The file as the store writes it: two-space pretty JSON, keys in order, no
  // line break at the end.
  async function fileSettles(want, timeoutMs = 5_000) {
    const text = JSON.stringify(want, null, 2);
    const until = Date.now() + timeoutMs;
    let seen;
    while (Date.now() < until) {
      seen = await readFile(settingsFile, 'utf8').catch(() => null);
      if (seen === text) return;
      await pause(50);
    }
    assert.equal(seen, text);
  }

  async function edit(change, act) {
    expected = { ...expected, ...change };
    await act();
    await fileSettles(expected);
  }

  async function openSettings() {
    await page
      .getByRole('navigation', { name: 'Sayfalar' })
      .getByRole('button', { name: 'Ayarlar' })
      .click();
    await page.locator('.settings-page').waitFor();
  }

  const tab = (title) => page.getByRole('tab', { name: new RegExp(`^${title}`) });
  const card = (label) =>
    page
      .locator('.card')
      .filter({ has: page.locator('.card-label', { hasText: new RegExp(`^${label}$`) }) });

  // Muted hints, captions and marks in the colours the design fixes.
  const IMPOSED = {
    'color-contrast':
      '.set-hint, .set-hint *, .row .label, .settings-tab-subtitle, .memory-marks span, .card-label, .gauge-key *, .gauge-caption, .version-chip',
  };

  async function shoot(name) {
    await pause(700);
    await keepScreenshot(page, `settings-${name}`);
    assert.deepEqual(await seriousAccessibilityViolations(page, IMPOSED), [], `axe on ${name}`);
  }

  before(async () => {
    session = await startSession({
      world: true,
      signIn: { username: 'MorvenDemo', password: 'demo1234' },
    });
    launcher = session.launcher;
    settingsFile = path.join(launcher.dataFolder, 'settings.json');
    system = (await command(launcher, 'system_info')).ok;
    expected = {
      username: 'MorvenDemo',
      memoryMb: 0,
      closeBehaviour: 'hide',
      gpu: 'auto',
      gameRoot: '',
      fullscreen: false,
      width: 0,
      height: 0,
      discord: true,
      jvmArgs: '',
    };
    ({ page, violations, consoleErrors } = await session.openPage());
  });

  after(async () => {
    await session?.close();
  });

  it('starts from the settings sign-in wrote', async () => {
    await fileSettles(expected);
    await openSettings();
    assert.equal(await tab('Launcher').getAttribute('aria-selected'), 'true');
    assert.equal(await page.locator('.account-name').textContent(), 'MorvenDemo');
    await shoot('launcher');
  });

  it('stores the window behaviour and the presence switch', async () => {
    const select = page.getByRole('combobox', { name: 'Oyun açılınca' });
    await edit({ closeBehaviour: 'exit' }, () => select.selectOption('exit'));
    await edit({ closeBehaviour: 'keep' }, () => select.selectOption({ label: 'Açık kalsın' }));

    const presence = page.getByRole('switch', { name: "Discord'da görün" });
    // The chat client's state is asked for at once and shown while the switch is on.
    await card('Discord').locator('.presence-line').waitFor();
    await edit({ discord: false }, () => presence.click());
    assert.equal(await presence.getAttribute('aria-checked'), 'false');
    assert.equal(await card('Discord').locator('.presence-line').count(), 0);
  });

  it('stores the memory from the slider, up to the last step below the maximum', async () => {
    await tab('Oyun').click();
    const slider = page.getByRole('slider', { name: 'Ayrılan bellek' });
    assert.equal(
      await page.locator('.memory-badge').textContent(),
      `${(system.recommendedMemoryMb / 1024).toFixed(1)} GB / ${(system.totalMemoryMb / 1024).toFixed(1)} GB`,
    );
    const top = 2048 + Math.floor((system.maxMemoryMb - 2048) / 512) * 512;
    await slider.focus();
    await edit({ memoryMb: top }, () => page.keyboard.press('End'));
    await edit({ memoryMb: 2048 }, () => page.keyboard.press('Home'));
    if (top > 2048) {
      await edit({ memoryMb: 2560 }, () => page.keyboard.press('ArrowRight'));
    }
    assert.equal(
      await page.locator('.memory-badge').textContent(),
      `${(expected.memoryMb / 1024).toFixed(1)} GB / ${(system.totalMemoryMb / 1024).toFixed(1)} GB`,
    );
  });

  it('stores the resolution, full screen and the graphics card', async () => {
    const resolution = page.getByRole('combobox', { name: 'Çözünürlük' });
    await edit({ width: 1600, height: 900 }, () =>
      resolution.selectOption({ label: '1600 × 900' }),
    );
    await edit({ fullscreen: true }, () => page.getByRole('switch', { name: 'Tam ekran' }).click());
    const gpu = page.getByRole('combobox', { name: 'Tercih' });
    await edit({ gpu: 'highPerformance' }, () => gpu.selectOption('highPerformance'));
    await edit({ gpu: 'powerSaving' }, () => gpu.selectOption({ label: 'Güç tasarrufu' }));
    await shoot('oyun');
  });

  it('stores the JVM arguments as typed and the recommended set from its button', async () => {
    await tab('Java').click();
    const area = page.getByRole('textbox', { name: 'JVM argümanları' });
    assert.equal(await area.evaluate((el) => el.spellcheck), false);
    await edit({ jvmArgs: '-Xss2m  -XX:+UseG1GC' }, () =>
      area.pressSequentially('-Xss2m  -XX:+UseG1GC'),
    );
    assert.equal(
      await page.locator('.full-args').textContent(),
      `${system.systemJvmArgs.join(' ')} -Xss2m -XX:+UseG1GC`,
    );
    await edit({ jvmArgs: RECOMMENDED }, () =>
      page.getByRole('button', { name: 'Önerileni uygula' }).click(),
    );
    assert.equal(await area.inputValue(), RECOMMENDED);
    await shoot('java');
  });

  it('shows the machine and opens the game folder', async () => {
    await tab('Sistem').click();
    assert.equal(await page.locator('.path-box').textContent(), launcher.dataFolder);
    await page.locator('.gauge-key-value').nth(1).waitFor();
    assert.match(
      await page.locator('.gauge-key-value').nth(1).textContent(),
      /^\d+\.\d \/ \d+\.\d GB$/,
    );
    assert.equal(await page.locator('.gauge-value').textContent(), '—');
    await card('Oyun klasörü').getByRole('button', { name: 'Aç' }).click();
    const gameFolder = path.join(launcher.dataFolder, 'game');
    const until = Date.now() + 5_000;
    while ((await launcher.opened()).length === 0 && Date.now() < until) await pause(50);
    assert.deepEqual(await launcher.opened(), [gameFolder]);
    assert.ok((await stat(gameFolder)).isDirectory());
    await shoot('sistem');
  });

  it('shows every stored value again after a reload', async () => {
    await page.reload({ waitUntil: 'load' });
    await openSettings();
    assert.equal(await page.getByRole('combobox', { name: 'Oyun açılınca' }).inputValue(), 'keep');
    assert.equal(
      await page.getByRole('switch', { name: "Discord'da görün" }).getAttribute('aria-checked'),
      'false',
    );
    await tab('Oyun').click();
    assert.equal(
      await page.getByRole('slider', { name: 'Ayrılan bellek' }).inputValue(),
      String(expected.memoryMb),
    );
    assert.equal(await page.getByRole('combobox', { name: 'Çözünürlük' }).inputValue(), '1600x900');
    assert.equal(
      await page.getByRole('switch', { name: 'Tam ekran' }).getAttribute('aria-checked'),
      'true',
    );
    assert.equal(await page.getByRole('combobox', { name: 'Tercih' }).inputValue(), 'powerSaving');
    await tab('Java').click();
    assert.equal(
      await page.getByRole('textbox', { name: 'JVM argümanları' }).inputValue(),
      RECOMMENDED,
    );
    await fileSettles(expected);
  });

  it('shows in the error box why the game folder could not be made', async () => {
    const gameFolder = path.join(launcher.dataFolder, 'game');
    // A file where the folder belongs: creating it fails even for root.
    await rm(gameFolder, { recursive: true, force: true });
    await writeFile(gameFolder, 'yer tutucu');
    try {
      await tab('Sistem').click();
      await card('Oyun klasörü').getByRole('button', { name: 'Aç' }).click();
      const box = page.locator('.error-box');
      await box.waitFor();
      assert.notEqual((await box.textContent()).trim(), '');
      // The page stays, with the box under it; only the one earlier opening was made.
      assert.equal(await page.locator('.settings-page').count(), 1);
      assert.equal((await launcher.opened()).length, 1);
      await box.scrollIntoViewIfNeeded();
      await keepScreenshot(page, 'settings-folder-error');
    } finally {
      await rm(gameFolder, { force: true });
    }
  });

  it('signs out to the sign-in screen', async () => {
    await tab('Launcher').click();
    await page.getByRole('button', { name: 'Çıkış yap' }).click();
    await page.locator('.settings-page').waitFor({ state: 'detached' });
    assert.deepEqual((await command(launcher, 'account_status')).ok, {
      loggedIn: false,
      username: '',
    });
    await fileSettles(expected);
  });

  it('reported no console error and no policy violation', async () => {
    assert.deepEqual(consoleErrors(), []);
    assert.deepEqual(await violations(), []);
  });
});
