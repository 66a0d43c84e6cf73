// The home and profile pages against the launcher and the test world: the
// install state in the hero, the site's posts as cards, the profile's
// identity, play time and installation.
import assert from 'node:assert/strict';
import { deflateSync } from 'node:zlib';
import { after, before, describe, it } from 'node:test';
import { command, startBrowser, startLauncher, watchPolicy } from './support/launcher.mjs';
import { keepScreenshot, seriousAccessibilityViolations, watchConsole } from './support/checks.mjs';
import { HOME_AND_PROFILE_FIXED_COLOURS } from './support/imposed.mjs';
import { startWorld } from './support/world.mjs';

const WINDOW = { width: 1180, height: 740 };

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

// A 64 × 64 skin of flat colours, one per body part, as a PNG data URI.
function skinDataUri() {
  const size = 64;
  const rgba = Buffer.alloc(size * size * 4);
  const fill = (x, y, w, h, [r, g, b]) => {
    for (let j = y; j < y + h; j += 1) {
      for (let i = x; i < x + w; i += 1) rgba.set([r, g, b, 255], (j * size + i) * 4);
    }
  };
  fill(0, 0, 32, 16, [200, 150, 110]);
  fill(16, 16, 24, 16, [40, 120, 180]);
  fill(40, 16, 16, 16, [200, 150, 110]);
  fill(32, 48, 16, 16, [200, 150, 110]);
  fill(0, 16, 16, 16, [60, 60, 90]);
  fill(16, 48, 16, 16, [60, 60, 90]);
  const rows = [];
  for (let y = 0; y < size; y += 1) {
    rows.push(Buffer.from([0]), rgba.subarray(y * size * 4, (y + 1) * size * 4));
  }
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(body));
    return Buffer.concat([head, body, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${png.toString('base64')}`;
}

describe('the home and profile pages in the test world', { timeout: 120_000 }, () => {
  let world;
  let launcher;
  let browser;
  let page;
  let violations;
  let consoleErrors;
  let status;

  before(async () => {
    world = await startWorld();
    launcher = await startLauncher({ env: world.env });
    const signedIn = await command(launcher, 'login', {
      username: 'MorvenDemo',
      password: 'demo1234',
      code: null,
    });
    assert.equal(signedIn.ok?.username, 'MorvenDemo', signedIn.error);
    const checked = await command(launcher, 'check_status');
    assert.ok(checked.ok, checked.error);
    status = checked.ok;
    browser = await startBrowser();
    page = await browser.context.newPage();
    await page.setViewportSize(WINDOW);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    violations = await watchPolicy(page);
    consoleErrors = watchConsole(page);
    await page.goto(launcher.url, { waitUntil: 'load' });
  });

  after(async () => {
    await browser?.close();
    await launcher?.stop();
    await world?.stop();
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
    await settledScreen(page, 'home-install');
    assert.deepEqual(await violations(), []);
    assert.deepEqual(consoleErrors(), []);
  });

  it('shows the profile without a skin: local account, no play time yet', async () => {
    await page.getByRole('button', { name: 'Profil' }).click();
    await page
      .locator('.profile .identity-name', { hasText: 'MorvenDemo' })
      .waitFor({ timeout: 10_000 });
    await page
      .locator('.profile .skin-caption', { hasText: 'Görünüm alınamadı' })
      .waitFor({ timeout: 15_000 });
    assert.equal(await page.locator('.profile .identity .badge').textContent(), 'Yerel hesap');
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
    await settledScreen(page, 'profile-no-skin');
    assert.deepEqual(await violations(), []);
    assert.deepEqual(consoleErrors(), []);
  });
  // Until the launcher answers player_skin itself, its answer is stood in at
  // the bridge, so the figure is drawn and turned under the real policy.
  it('draws a skin as a turnable figure under the policy', async () => {
    const dataUri = skinDataUri();
    await page.route('**/ipc/player_skin', (route) =>
      route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({ ok: { dataUri, premium: true, slim: true } }),
      }),
    );
    await page.getByRole('button', { name: 'Ana sayfa' }).click();
    await page.getByRole('button', { name: 'Profil' }).click();
    await page.locator('.profile .skin-area').waitFor({ timeout: 10_000 });
    assert.equal(await page.locator('.profile .skin-caption').textContent(), 'Mojang görünümünüz');
    assert.equal(await page.locator('.profile .identity .badge').textContent(), 'Mojang hesabı');
    const face = page.locator('[data-part="sag-kol"] [data-face="on"]').first();
    const look = await face.evaluate((element) => {
      const style = getComputedStyle(element);
      return { width: style.width, image: style.backgroundImage.slice(0, 27) };
    });
    assert.deepEqual(look, { width: '21px', image: 'url("data:image/png;base64,' });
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
    await settledScreen(page, 'profile-skin');
    await page.unroute('**/ipc/player_skin');
    assert.deepEqual(await violations(), []);
    assert.deepEqual(consoleErrors(), []);
  });
});
