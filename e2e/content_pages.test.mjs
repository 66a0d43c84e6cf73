// The mods, gallery and console pages in chromium against --serve and the test
// world: the catalogue peer answers searches and installs, real PNG files come
// through the asset protocol and the console reads a log that grows on disk.
import assert from 'node:assert/strict';
import { access, appendFile, mkdir, readdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { keepScreenshot, seriousAccessibilityViolations } from './support/checks.mjs';
import { command } from './support/launcher.mjs';
import { gradientPng } from './support/png.mjs';
import { startSession } from './support/session.mjs';
import { writeScreenshots } from './support/tour_data.mjs';

// The design fixes these texts' colours (the muted captions and hints).
const IMPOSED = {
  'color-contrast': [
    '.chip',
    '.tab',
    '.card-label',
    '.row .label',
    '.hint',
    '.mod-author',
    '.mod-desc',
    '.mod-file-name',
    '.mod-tag',
    '.mod-note',
    '.gallery-date',
    '.stat-caption',
    '.console-time',
  ].join(', '),
};

const USER = { username: 'MorvenDemo', token: 'demo-token-morvendemo' };
const ICON = gradientPng(16, 16, [47, 214, 192], [20, 119, 106]);

const exists = (file) =>
  access(file).then(
    () => true,
    () => false,
  );

async function until(what, check, timeoutMs = 10_000) {
  const began = Date.now();
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() - began > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function logLine(i, level) {
  const tag = { info: 'INFO', warn: 'WARN', error: 'ERROR' }[level];
  const s = String(i % 60).padStart(2, '0');
  return `[12:00:${s}] [Render thread/${tag}]: satır ${i}\n`;
}

describe('the content pages against the test world', { timeout: 120_000 }, () => {
  let session;
  let world;
  let launcher;
  let page;
  let violations;
  let consoleErrors;
  let gameFolder;
  let systemJar;

  before(async () => {
    session = await startSession({
      world: (scenario) => {
        const projects = scenario.peers.catalogue.projects;
        projects.find((p) => p.id === 'SwRend01').icon_url =
          `data:image/png;base64,${ICON.toString('base64')}`;
      },
    });
    ({ world, launcher } = session);
    gameFolder = path.join(launcher.dataFolder, 'game');

    await mkdir(launcher.dataFolder, { recursive: true });
    await writeFile(path.join(launcher.dataFolder, 'account.json'), JSON.stringify(USER));

    // A server mod the catalogue knows: the very file it serves for Trail Maps.
    const versions = await fetch(`${world.peers.catalogue.http}/v2/project/TraMap01/version`).then(
      (r) => r.json(),
    );
    const file = versions[0].files[0];
    const body = Buffer.from(
      await fetch(`${world.peers.catalogue.http}${new URL(file.url).pathname}`).then((r) =>
        r.arrayBuffer(),
      ),
    );
    await mkdir(path.join(gameFolder, 'mods'), { recursive: true });
    systemJar = path.join(gameFolder, 'mods', file.filename);
    await writeFile(systemJar, body);

    await writeScreenshots(gameFolder);

    await mkdir(path.join(gameFolder, 'logs'), { recursive: true });
    let log = '';
    for (let i = 0; i < 120; i += 1) log += logLine(i, i % 10 === 3 ? 'warn' : 'info');
    log += logLine(120, 'error');
    await writeFile(path.join(gameFolder, 'logs', 'latest.log'), log);

    ({ page, violations, consoleErrors } = await session.openPage({ reducedMotion: null }));
  });

  after(async () => {
    await session?.close();
  });

  const rail = (label) => page.locator('.rail').getByRole('button', { name: label, exact: true });
  const hitCard = (id) => page.locator(`.mods-page [data-project="${id}"]`);
  const sideValue = (label) =>
    page.locator('.mods-side .row').filter({ hasText: label }).locator('.value');

  it('searches the catalogue, installs and removes content, and counts it', async () => {
    await rail('Modlar').click();
    await hitCard('SwRend01').waitFor({ timeout: 15_000 });
    // The server's own mod is recognised by its digest.
    await page.getByRole('tab', { name: 'Yüklü · 1' }).waitFor();
    await assert.doesNotReject(
      hitCard('TraMap01').getByText('Sunucuda var', { exact: true }).waitFor(),
    );
    assert.equal(await hitCard('TraMap01').locator('button').count(), 0);
    assert.equal(await sideValue('Sistem modu').textContent(), '1');
    assert.equal(await sideValue('Kendi modun').textContent(), '0');
    // The icon given as a data address shows; the others show their letter.
    assert.equal(
      await hitCard('SwRend01')
        .locator('.mod-icon img')
        .evaluate((img) => img.complete && img.naturalWidth),
      16,
    );
    assert.equal(await hitCard('LanLig01').locator('.mod-icon-letter').textContent(), 'L');
    assert.equal(await hitCard('SwRend01').locator('.mod-downloads').textContent(), '482K');

    // A project with no version for the game's loader fails in the error line.
    await hitCard('OldFor01').getByRole('button', { name: 'Kur' }).click();
    await page.locator('.mods-main .error').waitFor();
    assert.match(
      await page.locator('.mods-main .error').textContent(),
      / ile uyumlu .*bulunamadı\.$/,
    );
    assert.equal(await hitCard('OldFor01').getByRole('button').textContent(), 'Kur');

    // The next install clears it.
    await hitCard('LanLig01').getByRole('button', { name: 'Kur' }).click();
    assert.equal(await page.locator('.mods-main .error').count(), 0);
    await hitCard('LanLig01').getByRole('button', { name: 'Kaldır' }).waitFor();
    assert.ok(await exists(path.join(gameFolder, 'mods', 'lantern-lights-1.3.0.jar')));
    await page.getByRole('tab', { name: 'Yüklü · 2' }).waitFor();
    assert.equal(await sideValue('Kendi modun').textContent(), '1');

    // A resource pack goes to its own folder.
    await page.getByRole('button', { name: 'Kaynak paketleri' }).click();
    await page.locator('.mod-skeleton').first().waitFor();
    await hitCard('CalmPk01').getByRole('button', { name: 'Kur' }).click();
    await hitCard('CalmPk01').getByRole('button', { name: 'Kaldır' }).waitFor();
    assert.ok(await exists(path.join(gameFolder, 'resourcepacks', 'CalmPack-1.2.zip')));
    await page.getByRole('tab', { name: 'Yüklü · 3' }).waitFor();
    await keepScreenshot(page, 'content-pages-mods-search');

    // Typing narrows the search after the pause.
    await page.getByPlaceholder('Mod, kaynak paketi, shader ara…').fill('sakin');
    await until('one hit', async () => (await page.locator('.mods-grid .mod-card').count()) === 1);
    assert.equal(await page.locator('.mod-title').textContent(), 'Calm Pack');

    await page.getByRole('tab', { name: 'Yüklü · 3' }).click();
    const titles = await page.locator('.mod-card .mod-title').allTextContents();
    assert.deepEqual(titles, ['Lantern Lights', 'Calm Pack', 'Trail Maps']);
    const calm = page.locator('.mod-card').filter({ hasText: 'Calm Pack' });
    assert.equal(await calm.locator('.mod-file').textContent(), 'Kaynak paketiCalmPack-1.2.zip');
    const trail = page.locator('.mod-card').filter({ hasText: 'Trail Maps' });
    assert.equal(await trail.locator('.badge-gold').textContent(), 'Sunucu modu');
    assert.equal(await trail.getByText('Kilitli', { exact: true }).count(), 1);
    await keepScreenshot(page, 'content-pages-mods-installed');
    assert.deepEqual(await seriousAccessibilityViolations(page, IMPOSED), []);

    await page
      .locator('.mod-card')
      .filter({ hasText: 'Lantern Lights' })
      .getByRole('button', { name: 'Kaldır' })
      .click();
    await page.getByRole('tab', { name: 'Yüklü · 2' }).waitFor();
    assert.equal(await exists(path.join(gameFolder, 'mods', 'lantern-lights-1.3.0.jar')), false);
    assert.equal(await sideValue('Kendi modun').textContent(), '1');
    assert.ok(await exists(systemJar));

    // The home page's count follows: the server's mod and the pack are left.
    const installed = await command(launcher, 'mods_installed');
    assert.equal(installed.ok.length, 2, JSON.stringify(installed));
    await rail('Ana sayfa').click();
    const modStat = page
      .locator('.home .quick-stat')
      .filter({ has: page.locator('.quick-caption', { hasText: /^Mod$/ }) })
      .locator('.quick-value');
    await until('the home count', async () => (await modStat.textContent()) === '2');
    await rail('Modlar').click();
    await page.getByRole('tab', { name: 'Yüklü · 2' }).waitFor();
    assert.deepEqual(await violations(), []);
    assert.deepEqual(consoleErrors(), []);
  });

  it('shows the screenshots through the asset protocol, sorted, in the viewer', async () => {
    await rail('Galeri').click();
    const tiles = page.locator('.gallery-tile');
    await until('three tiles', async () => (await tiles.count()) === 3);
    assert.deepEqual(await page.locator('.gallery-name').allTextContents(), [
      '2026-12-03_09.30.12.png',
      '2026-12-02_21.00.00.png',
      '2026-12-01_20.15.03.png',
    ]);
    const loaded = await until('the pictures', () =>
      tiles
        .locator('img')
        .evaluateAll((imgs) =>
          imgs.every((i) => i.complete && i.naturalWidth === 320)
            ? imgs.map((i) => new URL(i.src).pathname)
            : null,
        ),
    );
    for (const src of loaded) assert.match(src, /^\/asset\/%2F.*screenshots%2F2026-12-0\d_/);
    assert.equal(
      await page
        .locator('.gallery-side .row')
        .filter({ hasText: 'Görüntü' })
        .locator('.value')
        .textContent(),
      '3',
    );

    await page.getByRole('button', { name: 'Boyut', exact: true }).click();
    assert.deepEqual(await page.locator('.gallery-name').allTextContents(), [
      '2026-12-02_21.00.00.png',
      '2026-12-03_09.30.12.png',
      '2026-12-01_20.15.03.png',
    ]);
    await page.getByPlaceholder('Görüntülerde ara…').fill('12-01');
    assert.deepEqual(await page.locator('.gallery-name').allTextContents(), [
      '2026-12-01_20.15.03.png',
    ]);
    await page.getByPlaceholder('Görüntülerde ara…').fill('');
    await keepScreenshot(page, 'content-pages-gallery');
    assert.deepEqual(await seriousAccessibilityViolations(page, IMPOSED), []);

    await tiles.first().click();
    const viewer = page.locator('.gallery-viewer');
    await viewer.waitFor();
    await until('the viewer picture', () =>
      viewer.locator('img').evaluate((i) => i.complete && i.naturalWidth === 320),
    );
    assert.match(
      await viewer.locator('.gallery-viewer-caption').textContent(),
      /^2026-12-02_21\.00\.00\.png · \d+\.\d KB · 02\.12\.2026 \d\d:00$/,
    );
    await page.waitForTimeout(300); // the layer's fade-in
    await keepScreenshot(page, 'content-pages-gallery-viewer');
    await viewer.click();
    await viewer.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Klasörü aç' }).click();
    const opened = await until('the opener', async () => {
      const args = await launcher.opened();
      return args.length > 0 ? args : null;
    });
    assert.equal(opened.at(-1), path.join(gameFolder, 'screenshots'));
    assert.deepEqual(await violations(), []);
    assert.deepEqual(consoleErrors(), []);
  });

  it('reads the log, counts its levels and follows it as it grows', async () => {
    await rail('Konsol').click();
    const value = (caption) =>
      page.locator('.stat').filter({ hasText: caption }).locator('.stat-value');
    await until('the lines', async () => (await value('Toplam satır').textContent()) === '121');
    assert.equal(await value('Uyarı').textContent(), '12');
    assert.equal(await value('Hata').textContent(), '1');
    assert.equal(await page.locator('.console-page .badge').textContent(), 'Oyun kapalı');
    const box = page.locator('.console-log');
    const fromEnd = () => box.evaluate((b) => b.scrollHeight - b.scrollTop - b.clientHeight);
    assert.ok((await fromEnd()) < 1, 'the box starts at the end of the log');

    let more = '';
    for (let i = 121; i < 1200; i += 1) more += logLine(i, i % 100 === 7 ? 'error' : 'info');
    await appendFile(path.join(gameFolder, 'logs', 'latest.log'), more);
    await page.getByRole('button', { name: 'Yenile' }).click();
    // The page asks for the last 800 lines.
    await until('the grown log', async () => (await value('Toplam satır').textContent()) === '800');
    // Of the last 800 lines (400 to 1199) every hundredth, from 407, is an error.
    assert.equal(await value('Hata').textContent(), '8');
    assert.equal(await value('Uyarı').textContent(), '0');
    assert.ok((await fromEnd()) < 1, 'the box follows the end');
    assert.equal(
      await page.locator('.console-line').last().locator('.console-text').textContent(),
      '[12:00:59] [Render thread/INFO]: satır 1199',
    );

    // Scrolled up, it stays where the reader is.
    await box.evaluate((b) => {
      b.scrollTop = 200;
    });
    await page.waitForTimeout(100);
    await appendFile(path.join(gameFolder, 'logs', 'latest.log'), logLine(1200, 'warn'));
    await page.getByRole('button', { name: 'Yenile' }).click();
    await until('the warning', async () => (await value('Uyarı').textContent()) === '1');
    assert.equal(await box.evaluate((b) => b.scrollTop), 200);

    await page.getByRole('tab', { name: 'Hata' }).click();
    assert.equal(await page.locator('.console-line').count(), 8);
    await keepScreenshot(page, 'content-pages-console');
    assert.deepEqual(await seriousAccessibilityViolations(page, IMPOSED), []);
    assert.deepEqual(await violations(), []);
    assert.deepEqual(consoleErrors(), []);
  });
});
