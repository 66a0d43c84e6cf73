// The home and profile pages against the launcher and the test world: the
// install state in the hero, the site's posts as cards, the profile's
// identity, play time and installation.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { command } from './support/launcher.mjs';
import { keepScreenshot, seriousAccessibilityViolations } from './support/checks.mjs';
import { HOME_AND_PROFILE_FIXED_COLOURS } from './support/imposed.mjs';
import { gradientPng } from './support/png.mjs';
import { startSession } from './support/session.mjs';

// The first post's picture, as the site may embed one: a data URI.
const EMBEDDED_PICTURE = `data:image/png;base64,${gradientPng(64, 32, [30, 120, 110], [200, 170, 90]).toString('base64')}`;

// The texts of every element a locator matches, trimmed.
async function texts(locator) {
  return (await locator.allTextContents()).map((text) => text.trim());
}

const IMPOSED = {
  'color-contrast': `.version-chip, ${HOME_AND_PROFILE_FIXED_COLOURS}`,
};

// Shown screens are checked once their entry animations are over.
async function settledScreen(page, name) {
  await page.waitForTimeout(600);
  await keepScreenshot(page, name);
  assert.deepEqual(await seriousAccessibilityViolations(page, IMPOSED), [], `axe on ${name}`);
}

function formatBytes(n) {
  if (n <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(1)} ${units[unit]}`;
}

describe('the home and profile pages in the test world', { timeout: 120_000 }, () => {
  let session;
  let launcher;
  let page;
  let violations;
  let consoleErrors;
  let status;

  before(async () => {
    session = await startSession({
      world: (scenario) => {
        scenario.peers.site.posts[0].image = EMBEDDED_PICTURE;
      },
      signIn: { username: 'MorvenDemo', password: 'demo1234' },
    });
    launcher = session.launcher;
    const checked = await command(launcher, 'check_status');
    assert.ok(checked.ok, checked.error);
    status = checked.ok;
    ({ page, violations, consoleErrors } = await session.openPage());
  });

  after(async () => {
    await session?.close();
  });

  it('offers the install with its size once the status is in', async () => {
    assert.equal(status.state, 'install');
    await page.locator('.home .hero-play-label', { hasText: 'YÜKLE' }).waitFor({ timeout: 20_000 });
    // Clickable only when the game server answers its probe.
    assert.equal(await page.locator('.home .hero-play').isDisabled(), !status.reachable);
    assert.equal(
      await page.locator('.home .hero-play-sub').textContent(),
      `Minecraft ${status.minecraft} · Fabric`,
    );
    assert.equal(
      await page.locator('.home .hero-message').textContent(),
      status.reachable
        ? `Kurulum gerekiyor — yaklaşık ${formatBytes(status.downloadBytes)} inecek.`
        : 'Sunucuya ulaşılamıyor — internet bağlantınızı kontrol edin.',
    );
    assert.deepEqual(await texts(page.locator('.home .hero-top .badge')), [
      'Morven Hald MMORPG',
      status.reachable ? 'Sunucu açık' : 'Sunucuya ulaşılamıyor',
    ]);
    assert.deepEqual(await texts(page.locator('.home .quick-caption')), [
      'Sürüm',
      'Kaynak paketi',
      'Mod',
      'Sunucu',
    ]);
    assert.deepEqual((await texts(page.locator('.home .quick-value'))).slice(0, 2), [
      status.minecraft,
      'Yüklenecek',
    ]);
    const mods = await command(launcher, 'mods_installed');
    assert.deepEqual((await texts(page.locator('.home .quick-value'))).slice(2), [
      String(mods.ok.length),
      status.reachable ? 'Açık' : 'Kapalı',
    ]);
    assert.equal(await page.locator('.home .hero-settings').getAttribute('title'), 'Ayarlar');
  });

  it("shows the site's three posts as cards of text", async () => {
    await page.locator('.home .news-card').first().waitFor({ timeout: 15_000 });
    assert.equal(
      await page.locator('.home .sec-head .title').textContent(),
      'Duyurular ve güncellemeler',
    );
    assert.deepEqual(await texts(page.locator('.home .news-title')), [
      'Sezon 3: Kuzey Diyarları',
      'Haftalık bakım',
      'Launcher güncellendi',
    ]);
    assert.deepEqual(await texts(page.locator('.home .news-desc')), [
      "Yeni zindanlar, yeni boss'lar ve yeniden dengelenen sınıflar sunucuda.",
      'Perşembe 04:00–05:00 arasında sunucu bakımda olacak.',
      'Giriş ekranı iki adımlı doğrulamayı destekliyor.',
    ]);
    assert.deepEqual(await texts(page.locator('.home .news-date')), [
      '10 Aralık 2026',
      '8 Aralık 2026',
      '1 Aralık 2026',
    ]);
    assert.deepEqual(await texts(page.locator('.home .news-author')), [
      'Morven Ekibi',
      'moderator',
      'Morven Ekibi',
    ]);
    assert.deepEqual(await texts(page.locator('.home .news-tag')), ['Duyuru', 'Duyuru', 'Duyuru']);
    // The embedded picture is drawn (decoded, under the policy); the posts
    // without one show the placeholder.
    const picture = page.locator('.home .news-card').first().locator('img.news-img');
    assert.equal(await picture.getAttribute('src'), EMBEDDED_PICTURE);
    await picture.scrollIntoViewIfNeeded();
    await page.waitForFunction(
      (img) => img.complete && img.naturalWidth > 0,
      await picture.elementHandle(),
      { timeout: 10_000 },
    );
    assert.deepEqual(
      await picture.evaluate((img) => [img.naturalWidth, img.naturalHeight]),
      [64, 32],
    );
    assert.equal(await page.locator('.home .news-gem').count(), 2);
    await settledScreen(page, 'home-install');
    assert.deepEqual(await violations(), []);
    assert.deepEqual(consoleErrors(), []);
  });

  it("shows the profile with the player's own skin, and no play time yet", async () => {
    // The demo world's profile services know MorvenDemo and serve its skin.
    const skin = await command(launcher, 'player_skin');
    assert.equal(skin.ok?.premium, true, JSON.stringify(skin));
    assert.match(skin.ok.dataUri, /^data:image\/png;base64,/);
    await page.getByRole('button', { name: 'Profil' }).click();
    await page
      .locator('.profile .identity-name', { hasText: 'MorvenDemo' })
      .waitFor({ timeout: 10_000 });
    await page
      .locator('.profile .skin-caption', { hasText: 'Mojang görünümünüz' })
      .waitFor({ timeout: 15_000 });
    assert.equal(await page.locator('.profile .identity .badge').textContent(), 'Mojang hesabı');
    assert.deepEqual(await texts(page.locator('.profile .stat-caption')), [
      'Oynama süresi',
      'Son giriş',
      'Oturum sayısı',
    ]);
    assert.deepEqual(await texts(page.locator('.profile .stat-value')), ['—', '—', '0']);
    assert.deepEqual(await texts(page.locator('.profile .row .value')), [
      'Morven Hald',
      status.minecraft,
      'Yüklü',
      `${status.modCount} adet`,
    ]);
    await settledScreen(page, 'profile-skin');
    assert.deepEqual(await violations(), []);
    assert.deepEqual(consoleErrors(), []);
  });

  it('draws the skin as a turnable figure under the policy', async () => {
    const { ok: skin } = await command(launcher, 'player_skin');
    await page.locator('.profile .skin-area').waitFor({ timeout: 10_000 });
    const face = page.locator('[data-part="sag-kol"] [data-face="on"]').first();
    const look = await face.evaluate((element) => {
      const style = getComputedStyle(element);
      return { width: style.width, image: style.backgroundImage.slice(0, 27) };
    });
    // Arms of the slim model are three pixels wide, of the classic one four.
    assert.deepEqual(look, {
      width: skin.slim ? '21px' : '28px',
      image: 'url("data:image/png;base64,',
    });
    const area = await page.locator('.profile .skin-area').boundingBox();
    await page.mouse.move(area.x + area.width / 2, area.y + 150);
    await page.mouse.down();
    await page.mouse.move(area.x + area.width / 2 + 60, area.y - 50, { steps: 6 });
    await page.mouse.up();
    assert.match(await page.locator('.skin-spin').getAttribute('style'), /rotateY\(-?[\d.]+deg\)/);
    assert.equal(
      await page.locator('.skin-tilt').getAttribute('style'),
      'transform: rotateX(34deg);',
    );
    await settledScreen(page, 'profile-skin-turned');
    assert.deepEqual(await violations(), []);
    assert.deepEqual(consoleErrors(), []);
  });
});
