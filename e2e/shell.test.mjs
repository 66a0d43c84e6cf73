// The page's frame against the test world: the first start without an account,
// the two-step sign-in into the shell, a restart that keeps the sign-in, and
// the mandatory update screen. Every screen is photographed, checked with axe
// and watched for console errors and policy violations.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { command } from './support/launcher.mjs';
import { keepScreenshot, seriousAccessibilityViolations } from './support/checks.mjs';
import { HOME_AND_PROFILE_FIXED_COLOURS } from './support/imposed.mjs';
import { startSession } from './support/session.mjs';

const TWO_STEP = { user: 'IkiAdim', password: 'demo1234', code: '123456' };
// The entry animations end within 1.1 s (the last link button starts at 510 ms).
const SETTLE_MS = 1_200;

// At the window's size, with the motion chromium has by default.
const openPage = (session) => session.openPage({ reducedMotion: null });

const texts = (page, selector) => page.locator(selector).allTextContents();

// Small text in colours the design fixes: the gold-dim subtitle, the muted
// captions, hints and version chip. Below 4.5:1 on the dark ground, as drawn.
const IMPOSED = {
  'color-contrast': `.login-sub, .field-caption, .signup-hint, .version-chip, ${HOME_AND_PROFILE_FIXED_COLOURS}`,
};

async function settledScreen(page, name) {
  await page.waitForTimeout(SETTLE_MS);
  await keepScreenshot(page, name);
  assert.deepEqual(await seriousAccessibilityViolations(page, IMPOSED), [], `axe on ${name}`);
}

describe('first start, two-step sign-in and a restart', { timeout: 120_000 }, () => {
  let home;
  let session;
  let opened;

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'mh-e2e-shell-'));
    session = await startSession({ world: true, home });
    opened = await openPage(session);
  });

  after(async () => {
    await session?.close();
    if (home) await rm(home, { recursive: true, force: true });
  });

  it('opens on the sign-in screen with its texts, the name field focused', async () => {
    const { page } = opened;
    await page.locator('.login-sub').waitFor({ timeout: 15_000 });
    assert.equal(await page.locator('.login-sub').textContent(), 'Site hesabınızla giriş yapın');
    assert.deepEqual(await texts(page, '.field-caption'), ['Kullanıcı adı veya e-posta', 'Şifre']);
    assert.equal(await page.locator('button[type="submit"]').textContent(), 'GİRİŞ YAP');
    assert.equal(await page.locator('button[type="submit"]').isDisabled(), true);
    assert.equal(
      await page.locator('.signup-hint').textContent(),
      'Hesabınız yok mu? morvenhald.com adresinden kayıt olun.',
    );
    assert.deepEqual(
      await page.locator('.link-btn').evaluateAll((links) => links.map((b) => b.ariaLabel)),
      ['Discord', 'Instagram'],
    );
    assert.equal(await page.locator('img.login-logo').getAttribute('alt'), 'Morven Hald');
    assert.equal(await page.evaluate(() => document.activeElement?.name), 'username');
    // No title bar: neither drag region nor window buttons.
    assert.equal(await page.locator('.titlebar, .ibtn, [data-drag-region]').count(), 0);
    await settledScreen(page, 'shell-sign-in');
  });

  it('asks for the code of a two-step account in a second step', async () => {
    const { page } = opened;
    await page.locator('input[name="username"]').fill(`  ${TWO_STEP.user} `);
    await page.locator('input[name="password"]').fill(TWO_STEP.password);
    await page.locator('button[type="submit"]').click();
    await page.locator('input[name="code"]').waitFor({ timeout: 10_000 });
    assert.equal(await page.locator('.login-sub').textContent(), 'İki adımlı doğrulama');
    assert.equal(await page.locator('button[type="submit"]').textContent(), 'DOĞRULA');
    assert.deepEqual(await texts(page, '.field-caption'), [
      'Kullanıcı adı veya e-posta',
      'Şifre',
      'Doğrulama kodu',
    ]);
    assert.equal(await page.locator('input[name="password"]').isDisabled(), true);
    assert.equal(await page.evaluate(() => document.activeElement?.name), 'code');
    assert.equal(await page.locator('button', { hasText: 'Geri' }).count(), 1);
    await settledScreen(page, 'shell-sign-in-code');
  });

  it('shows a refused code, empties password and code, and goes back with "Geri"', async () => {
    const { page } = opened;
    await page.locator('input[name="code"]').fill('000000');
    await page.locator('button[type="submit"]').click();
    await page.locator('.login-form .error').waitFor({ timeout: 10_000 });
    assert.equal(
      await page.locator('.login-form .error').textContent(),
      'İki adımlı doğrulama kodu hatalı.',
    );
    assert.equal(await page.locator('input[name="password"]').inputValue(), '');
    assert.equal(await page.locator('input[name="code"]').inputValue(), '');
    assert.equal(await page.locator('.login-sub').textContent(), 'İki adımlı doğrulama');
    await keepScreenshot(page, 'shell-sign-in-refused');
    await page.locator('button', { hasText: 'Geri' }).click();
    assert.equal(await page.locator('.login-sub').textContent(), 'Site hesabınızla giriş yapın');
    assert.equal(await page.locator('.login-form .error').count(), 0);
    assert.equal(await page.locator('input[name="username"]').inputValue(), `  ${TWO_STEP.user} `);
  });

  it('signs in with the code and shows the shell with the server state', async () => {
    const { page, violations, consoleErrors } = opened;
    await page.locator('input[name="password"]').fill(TWO_STEP.password);
    await page.locator('input[name="password"]').press('Enter');
    await page.locator('input[name="code"]').waitFor({ timeout: 10_000 });
    await page.locator('input[name="code"]').fill(TWO_STEP.code);
    await page.locator('input[name="code"]').press('Enter');
    await page.locator('.shell[data-state="idle"]').waitFor({ timeout: 30_000 });
    assert.equal(await page.locator('.brand').textContent(), 'Morven Hald');
    assert.equal(await page.locator('.titlebar .version-chip').textContent(), 'v0.4.9');
    assert.equal(await page.locator('.page-label').textContent(), 'Ana sayfa');
    await page.waitForFunction(
      () => document.querySelector('.server-text')?.textContent === '23 kişi çevrimiçi',
      null,
      { timeout: 10_000 },
    );
    assert.equal(await page.locator('.server-state .dot').getAttribute('class'), 'dot');
    assert.deepEqual(
      await page.locator('.ibtn').evaluateAll((buttons) => buttons.map((b) => b.title)),
      ['Simge durumuna küçült', 'Kapat'],
    );
    await settledScreen(page, 'shell-home');
    assert.deepEqual(await violations(), []);
    assert.deepEqual(consoleErrors(), []);
  });

  it('moves between the six pages with the rail', async () => {
    const { page, violations, consoleErrors } = opened;
    assert.equal(await page.locator('nav[aria-label="Sayfalar"]').count(), 1);
    const labels = ['Ana sayfa', 'Profil', 'Modlar', 'Galeri', 'Konsol', 'Ayarlar'];
    assert.deepEqual(
      await page.locator('.rail-btn').evaluateAll((buttons) => buttons.map((b) => b.ariaLabel)),
      labels,
    );
    for (const label of [...labels.slice(1), labels[0]]) {
      await page.locator(`.rail-btn[aria-label="${label}"]`).click();
      assert.equal(await page.locator('.page-label').textContent(), label);
      assert.deepEqual(
        await page
          .locator('.rail-btn[aria-current="page"]')
          .evaluateAll((buttons) => buttons.map((b) => b.ariaLabel)),
        [label],
      );
    }
    await page.locator('.rail-btn[aria-label="Modlar"]').hover();
    await page.waitForTimeout(300);
    assert.equal(
      await page
        .locator('.rail-btn[aria-label="Modlar"] .tooltip')
        .evaluate((tip) => getComputedStyle(tip).opacity),
      '1',
    );
    await keepScreenshot(page, 'shell-rail-tooltip');
    assert.deepEqual(await violations(), []);
    assert.deepEqual(consoleErrors(), []);
  });

  it('keeps the sign-in across a restart', async () => {
    await opened.page.close();
    await session.restartLauncher();
    assert.deepEqual(await command(session.launcher, 'account_status'), {
      ok: { loggedIn: true, username: TWO_STEP.user },
    });
    const again = await openPage(session);
    await again.page.locator('.shell[data-state="idle"]').waitFor({ timeout: 30_000 });
    assert.equal(await again.page.locator('.login').count(), 0);
    assert.equal(await again.page.locator('.page-label').textContent(), 'Ana sayfa');
    assert.deepEqual(await again.violations(), []);
    assert.deepEqual(again.consoleErrors(), []);
    await keepScreenshot(again.page, 'shell-restarted');
  });
});

describe('the mandatory update screen', { timeout: 120_000 }, () => {
  let session;
  let opened;

  before(async () => {
    session = await startSession({
      // A newer launcher whose package is signed by another key: the install fails.
      world: (scenario) => {
        scenario.peers.update.offer = true;
        scenario.peers.update.channels[''].sign = 'other-key';
      },
    });
    opened = await openPage(session);
  });

  after(async () => {
    await session?.close();
  });

  it('shows the offer before anything else, with no way around it', async () => {
    const { page, violations, consoleErrors } = opened;
    await page.locator('.update-box').waitFor({ timeout: 15_000 });
    assert.equal(await page.locator('.login-sub').textContent(), 'Güncelleme mevcut');
    assert.equal(await page.locator('.version-badge').textContent(), 'v0.5.0');
    assert.equal(await page.locator('.update-line').textContent(), 'Yeni sürüm hazır.');
    assert.equal(
      await page.locator('.update-must').textContent(),
      'Oynamak için güncellemen gerekiyor.',
    );
    assert.deepEqual(await texts(page, 'button'), ['GÜNCELLE']);
    assert.equal(await page.locator('.titlebar, .rail').count(), 0);
    await settledScreen(page, 'shell-update');
    assert.deepEqual(await violations(), []);
    assert.deepEqual(consoleErrors(), []);
  });

  it('brings the button back with the error when the install fails', async () => {
    const { page, violations, consoleErrors } = opened;
    // Everything the progress block shows while the package downloads.
    await page.evaluate(() => {
      window.__progressSeen = new Set();
      new MutationObserver(() => {
        const box = document.querySelector('.update-box');
        for (const selector of ['.progress-stage', '.step.current', '.update-hint']) {
          const text = box?.querySelector(selector)?.textContent;
          if (text) window.__progressSeen.add(`${selector} ${text}`);
        }
        if (box?.querySelector('.progress-pct')) window.__progressSeen.add('percentage');
        if (box?.querySelector('.progress-bytes')) window.__progressSeen.add('bytes');
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.locator('button.play').click();
    await page.locator('.update-box .error').waitFor({ timeout: 30_000 });
    const seen = await page.evaluate(() => [...window.__progressSeen].sort());
    for (const shown of [
      '.progress-stage İndiriliyor…',
      '.step.current İndiriliyor',
      '.update-hint Birazdan hazır.',
    ]) {
      assert.ok(seen.includes(shown), `${shown} in ${JSON.stringify(seen)}`);
    }
    assert.equal(
      await page.locator('.update-box .error').textContent(),
      'Güncelleme kurulamadı: the package was signed with another key',
    );
    assert.equal(await page.locator('button.play').textContent(), 'GÜNCELLE');
    await keepScreenshot(page, 'shell-update-failed');
    assert.deepEqual(await violations(), []);
    assert.deepEqual(consoleErrors(), []);
  });
});

describe('the sign-in screen taller than its window', { timeout: 60_000 }, () => {
  let session;

  before(async () => {
    session = await startSession();
  });

  after(async () => {
    await session?.close();
  });

  it('scrolls inside the screen while the document never scrolls', async () => {
    const { page } = await session.openPage({ size: { width: 1180, height: 380 } });
    await page.locator('.login-sub').waitFor({ timeout: 15_000 });
    const before = await page.evaluate(() => {
      const screen = document.querySelector('.login');
      return {
        taller: screen.scrollHeight > screen.clientHeight,
        // The top of the column is reachable, not cut off above the screen.
        logoTop: document.querySelector('.login-logo').getBoundingClientRect().top,
      };
    });
    assert.equal(before.taller, true);
    assert.ok(before.logoTop >= 0, `logo starts at ${before.logoTop}`);
    await page.mouse.move(590, 200);
    await page.mouse.wheel(0, 2_000);
    await page.waitForFunction(() => document.querySelector('.login').scrollTop > 0);
    const after = await page.evaluate(() => ({
      documentScroll: document.scrollingElement.scrollTop,
      linksBottom: document.querySelector('.links').getBoundingClientRect().bottom,
      height: innerHeight,
    }));
    assert.equal(after.documentScroll, 0);
    assert.ok(after.linksBottom <= after.height, JSON.stringify(after));
    await keepScreenshot(page, 'shell-sign-in-short-window');
  });
});

describe('the error box in the shell', { timeout: 90_000 }, () => {
  let session;
  let launcher;

  before(async () => {
    session = await startSession({
      // A manifest nobody can read: check_status fails after the sign-in.
      world: (scenario) => {
        scenario.peers.content.manifestText = 'bozuk manifest';
      },
    });
    launcher = session.launcher;
  });

  after(async () => {
    await session?.close();
  });

  it('shows a failed status check verbatim under the page, with the server down', async () => {
    const signIn = await command(launcher, 'login', {
      username: 'MorvenDemo',
      password: 'demo1234',
      code: null,
    });
    assert.equal(signIn.ok?.loggedIn, true, JSON.stringify(signIn));
    const refused = await command(launcher, 'check_status');
    assert.equal(typeof refused.error, 'string', JSON.stringify(refused));

    const { page, violations, consoleErrors } = await openPage(session);
    await page.locator('.shell[data-state="error"] .error-box').waitFor({ timeout: 30_000 });
    assert.equal(await page.locator('.error-box').textContent(), refused.error);
    assert.equal(await page.locator('.server-text').textContent(), 'Sunucu kapalı');
    assert.equal(await page.locator('.server-state .dot').getAttribute('class'), 'dot dot-off');
    await settledScreen(page, 'shell-error');
    assert.deepEqual(await violations(), []);
    assert.deepEqual(consoleErrors(), []);
  });
});
