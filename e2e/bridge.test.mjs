// Calls and events between the page's bridge and the back end in a browser.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { emitEvent } from './support/launcher.mjs';
import { startSession } from './support/session.mjs';
import { exposeModule } from './support/page_module.mjs';

// The same request the page's transport makes: cookie, no token header.
function pageCommand(page, name, args = {}) {
  return page.evaluate(
    async ([cmd, body]) => {
      const response = await fetch(`/ipc/${cmd}`, {
        method: 'POST',
        body: JSON.stringify(body),
        credentials: 'same-origin',
      });
      return { status: response.status, answer: await response.json() };
    },
    [name, args],
  );
}

describe('the command bridge in a browser', { timeout: 60_000 }, () => {
  let session;
  let launcher;
  let page;
  let violations;

  before(async () => {
    session = await startSession();
    launcher = session.launcher;
    // Chromium's own viewport and motion.
    ({ page, violations } = await session.openPage({ size: null, reducedMotion: null }));
  });

  after(async () => {
    await session?.close();
  });

  it('starts up through api to the sign-in screen, no account being stored', async () => {
    const heading = page.locator('.login-sub');
    await heading.waitFor({ timeout: 10_000 });
    assert.equal(await heading.textContent(), 'Site hesabınızla giriş yapın');
    assert.deepEqual(await pageCommand(page, 'app_version'), {
      status: 200,
      answer: { ok: '0.4.9' },
    });
  });

  it('saves settings and loads them back', async () => {
    const loaded = await pageCommand(page, 'load_settings');
    assert.equal(loaded.status, 200);
    const settings = loaded.answer.ok;
    assert.deepEqual(Object.keys(settings), [
      'username',
      'memoryMb',
      'closeBehaviour',
      'gpu',
      'gameRoot',
      'fullscreen',
      'width',
      'height',
      'discord',
      'jvmArgs',
    ]);
    const changed = {
      ...settings,
      username: 'Ayla',
      memoryMb: 6144,
      gpu: 'powerSaving',
      discord: false,
    };
    assert.deepEqual(await pageCommand(page, 'save_settings', { settings: changed }), {
      status: 200,
      answer: { ok: null },
    });
    assert.deepEqual(await pageCommand(page, 'load_settings'), {
      status: 200,
      answer: { ok: changed },
    });
  });

  it('rejects an unknown command with the shell text', async () => {
    assert.deepEqual(await pageCommand(page, 'nope'), {
      status: 200,
      answer: { error: 'Command nope not found' },
    });
  });

  it('rejects a window operation the shell refuses with the shell text', async () => {
    await exposeModule(page, 'src/bridge/transport.ts', '__transport');
    const outcome = await page.evaluate(async () => {
      const t = window.__transport.browserTransport(window.fetch.bind(window), (url) => {
        throw new Error(`no stream wanted: ${url}`);
      });
      const settle = (op) =>
        t.windowOp(op).then(
          () => ({ resolved: op }),
          (text) => ({ text }),
        );
      const raw = await fetch('/shell/window/maximize', {
        method: 'POST',
        body: '',
        credentials: 'same-origin',
      });
      return {
        refused: await settle('maximize'),
        allowed: await settle('minimize'),
        shell: { status: raw.status, body: await raw.json() },
      };
    });
    assert.equal(outcome.shell.status, 403);
    assert.match(outcome.shell.body.error, /maximize/);
    assert.deepEqual(outcome.refused, { text: outcome.shell.body.error });
    assert.deepEqual(outcome.allowed, { resolved: 'minimize' });
  });

  it('delivers an emitted event to a subscriber', async () => {
    // The page starts its calls only once its own subscriptions stand; a
    // second stream opened here sees the raw payload.
    await page.locator('.login-sub').waitFor({ timeout: 10_000 });
    const received = page.evaluate(
      () =>
        new Promise((resolve) => {
          const source = new EventSource('/events');
          source.addEventListener('mh://progress', (e) => resolve(JSON.parse(e.data)), {
            once: true,
          });
          source.addEventListener('open', () => (window.__streamOpen = true), {
            once: true,
          });
        }),
    );
    await page.waitForFunction(() => window.__streamOpen === true, null, {
      timeout: 10_000,
    });
    const payload = {
      stage: { kind: 'downloadingPack', full: false, files: 4 },
      progress: { filesDone: 1, filesTotal: 4, bytesDone: 10, bytesTotal: 40 },
      message: 'Dosyalar indiriliyor…',
    };
    const emitted = await emitEvent(launcher, 'mh://progress', payload);
    assert.equal(emitted.status, 200, emitted.body);
    assert.deepEqual(await received, payload);
    assert.deepEqual(await violations(), []);
  });

  it('hands an emitted game exit to the page, which leaves the sign-in screen', async () => {
    await page.locator('.login-sub').waitFor({ timeout: 10_000 });
    const emitted = await emitEvent(launcher, 'mh://game-closed', null);
    assert.equal(emitted.status, 200, emitted.body);
    // The shell comes back with its title bar and the version app_version gave.
    const chip = page.locator('.titlebar .version-chip');
    await chip.waitFor({ timeout: 10_000 });
    assert.equal(await chip.textContent(), 'v0.4.9');
    assert.equal(await page.locator('.login').count(), 0);
    assert.deepEqual(await violations(), []);
  });
});
