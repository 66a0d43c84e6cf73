// The Windows launcher (build/windows/morvenhald-launcher.exe, cross-built)
// serving under Wine, driven from the host's chromium against the test world:
// sign in with the two-step code, install with the runtime archive holding a
// small Windows program as bin/javaw.exe, play, then every page of the rail.
// Runs when MH_WIN_LAUNCHER names the executable (scripts/test's Windows step).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { cp, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { command, waitForServingLine } from './support/launcher.mjs';
import { signInWithCode, startSession } from './support/session.mjs';

const EXE = process.env.MH_WIN_LAUNCHER;
const STAND_IN = EXE ? path.join(path.dirname(EXE), 'java_standin.exe') : '';
const WINE = process.env.MH_WINE ?? '/usr/lib/wine/wine64';
const PREFIX =
  process.env.MH_WINEPREFIX ??
  path.join(
    process.env.XDG_CACHE_HOME ?? path.join(process.env.HOME ?? '/root', '.cache'),
    'morvenhald',
    'wine',
  );
const TWO_STEP = { username: 'IkiAdim', password: 'demo1234', code: '123456' };
const RELEASE = '21.0.5+11';

// A host path as the Windows program sees it (Wine's Z: drive is the root).
const windowsPath = (file) => `Z:${file.replaceAll('/', '\\')}`;

// The launcher under Wine in a copy of the booted prefix, so its data folder
// (the prefix's APPDATA) and its single-instance objects are its own.
async function startWindowsLauncher(worldEnv) {
  const home = await mkdtemp(path.join(tmpdir(), 'mh-e2e-win-'));
  const prefix = path.join(home, 'prefix');
  await cp(PREFIX, prefix, { recursive: true, verbatimSymlinks: true });
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  Object.assign(env, worldEnv, {
    MH_EXTRA_CA: windowsPath(worldEnv.MH_EXTRA_CA),
    WINEPREFIX: prefix,
    WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml=;winemenubuilder.exe=d',
  });
  const child = spawn(WINE, [EXE, '--serve'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const serving = await waitForServingLine(child, 60_000, EXE).catch(async (error) => {
    child.kill('SIGKILL');
    await rm(home, { recursive: true, force: true });
    throw error;
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    ...serving,
    host: `127.0.0.1:${serving.port}`,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(timer);
      // The prefix's own server is ended and waited for: it saves the
      // registry into the prefix as it goes, so removing the prefix before
      // then finds files still being written.
      for (const flag of ['-k', '-w']) await runWineserver(prefix, flag);
      await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
}

// Runs the prefix's wineserver with `flag` (-k ends it, -w waits for its end),
// for at most 30 s.
function runWineserver(prefix, flag) {
  return new Promise((resolve) => {
    const server = spawn(path.join(path.dirname(WINE), 'wineserver'), [flag], {
      env: { ...process.env, WINEPREFIX: prefix },
      stdio: 'ignore',
    });
    const timer = setTimeout(() => server.kill('SIGKILL'), 30_000);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    server.once('error', done);
    server.once('exit', done);
  });
}

describe('the Windows launcher under Wine', { skip: !EXE, timeout: 900_000 }, () => {
  let session;
  let launcher;
  let page;
  let violations;
  let consoleErrors;

  before(async () => {
    const standIn = await readFile(STAND_IN);
    session = await startSession({
      world: (scenario) => {
        scenario.peers.content.java = {
          major: 21,
          release: RELEASE,
          files: {
            [`jdk-${RELEASE}/bin/javaw.exe`]: { base64: standIn.toString('base64'), mode: 0o755 },
            [`jdk-${RELEASE}/release`]: { text: `JAVA_VERSION="${RELEASE}"\n` },
          },
        };
      },
      launch: startWindowsLauncher,
      settings: { closeBehaviour: 'keep', jvmArgs: '-Dmorvenhald.standin.millis=3000' },
    });
    launcher = session.launcher;
    ({ page, violations, consoleErrors } = await session.openPage());
  });

  after(async () => {
    await page
      ?.locator('.shell[data-state="idle"]')
      .waitFor({ timeout: 30_000 })
      .catch(() => undefined);
    await session?.close();
  });

  it('reports the Windows data folder', async () => {
    const info = await command(launcher, 'system_info');
    assert.match(info.ok.defaultRoot, /^C:\\users\\[^\\]+\\AppData\\Roaming\\Morvenhald$/);
  });

  it('signs in with the code and offers the install', async () => {
    await signInWithCode(page, TWO_STEP, { codeMs: 20_000, shellMs: 60_000 });
    await page.locator('.home .hero-play-label', { hasText: 'YÜKLE' }).waitFor({ timeout: 60_000 });
    const status = await command(launcher, 'check_status');
    assert.equal(status.ok.state, 'install', JSON.stringify(status));
    assert.equal(status.ok.reachable, true, JSON.stringify(status));
  });

  it('installs, runs the stand-in javaw.exe and comes back when it ends', async () => {
    await page.locator('.home .hero-play').click();
    await page.locator('.shell[data-state="running"]').waitFor({ timeout: 600_000 });
    assert.deepEqual(await command(launcher, 'is_game_running'), { ok: true });
    await page.locator('.shell[data-state="idle"]').waitFor({ timeout: 120_000 });
    await page.locator('.home .hero-play-label', { hasText: 'OYNA' }).waitFor({ timeout: 60_000 });
    const status = await command(launcher, 'check_status');
    assert.equal(status.ok.state, 'play', JSON.stringify(status));
    // The stand-in wrote the game's log in the game folder, which the console reads.
    const log = await command(launcher, 'game_log', { limit: 100 });
    const texts = log.ok.map((entry) => entry.text).join('\n');
    assert.match(texts, /Setting user: IkiAdim/);
    assert.match(texts, /Stopping!/);
  });

  it('shows every page of the rail', async () => {
    const rail = (label) => page.locator('.rail').getByRole('button', { name: label, exact: true });
    for (const label of ['Profil', 'Modlar', 'Galeri', 'Konsol', 'Ayarlar', 'Ana sayfa']) {
      await rail(label).click();
      await page
        .locator(`.rail [aria-current="page"]`, { hasText: label })
        .waitFor({ timeout: 20_000 });
    }
    const profile = await command(launcher, 'profile');
    assert.equal(profile.ok.username, TWO_STEP.username);
    assert.deepEqual(await violations(), []);
    assert.deepEqual(consoleErrors(), []);
  });
});
