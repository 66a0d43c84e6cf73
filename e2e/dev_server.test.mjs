// The page from `npm run dev` in chromium, talking to a running --serve shell
// through the development server.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { emitEvent, rawRequest } from './support/launcher.mjs';
import { startSession } from './support/session.mjs';

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'ui');

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function withoutColourRequests(env) {
  const { FORCE_COLOR: _force, CI: _ci, ...rest } = env;
  return rest;
}

// eslint-disable-next-line no-control-regex
const withoutEscapes = (text) => text.replace(/\x1b\[[0-9;]*m/g, '');

// `npm run dev` as a developer starts it, with the shell's serving address.
async function startDevServer(serveUrl) {
  const port = await freePort();
  const child = spawn('npm', ['run', 'dev', '--', '--port', String(port), '--strictPort'], {
    cwd: UI,
    // Colour codes would split the address it prints; some runners ask for them.
    env: { ...withoutColourRequests(process.env), NO_COLOR: '1', MH_SERVE_URL: serveUrl },
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  let output = '';
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`dev server silent: ${output}`)), 30_000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      if (withoutEscapes(output).includes(`127.0.0.1:${port}`)) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`dev server exited (${code}): ${output}`));
    });
  });
  try {
    await ready;
  } catch (error) {
    // A server that never became ready must not outlive the test file.
    if (child.exitCode === null) process.kill(-child.pid, 'SIGKILL');
    throw error;
  }
  return {
    port,
    output: () => output,
    url: `http://127.0.0.1:${port}/`,
    async stop() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      process.kill(-child.pid, 'SIGTERM');
      await exited;
    },
  };
}

describe('the development server in front of --serve', { timeout: 90_000 }, () => {
  let session;
  let launcher;
  let dev;
  let page;

  before(async () => {
    session = await startSession();
    launcher = session.launcher;
    dev = await startDevServer(launcher.url);
    // Chromium's own viewport and motion, on the development server's page.
    ({ page } = await session.openPage({ url: dev.url, size: null, reducedMotion: null }));
  });

  after(async () => {
    try {
      await dev?.stop();
    } finally {
      await session?.close();
    }
  });

  it('says which shell it talks to', () => {
    assert.match(dev.output(), new RegExp(`go to ${launcher.origin.replace(/\./g, '\\.')}`));
  });

  it('starts up through the proxied calls to the sign-in screen', async () => {
    const heading = page.locator('.login-sub');
    await heading.waitFor({ timeout: 20_000 });
    assert.equal(await heading.textContent(), 'Site hesabınızla giriş yapın');
  });

  it('delivers an event of the shell to the page through the proxied stream', async () => {
    await page.locator('.login-sub').waitFor({ timeout: 20_000 });
    const emitted = await emitEvent(launcher, 'mh://game-closed', null);
    assert.equal(emitted.status, 200, emitted.body);
    // A game exit brings the shell back, with the version the proxied call gave.
    const chip = page.locator('.titlebar .version-chip');
    await chip.waitFor({ timeout: 10_000 });
    assert.equal(await chip.textContent(), 'v0.4.9');
  });

  it('refuses a call another site starts, so the token it adds never serves one', async () => {
    const foreign = await rawRequest({
      port: dev.port,
      method: 'POST',
      path: '/ipc/app_version',
      headers: { Host: `127.0.0.1:${dev.port}`, Origin: 'http://evil.example' },
      body: '{}',
    });
    assert.equal(foreign.status, 403);
    const own = await rawRequest({
      port: dev.port,
      method: 'POST',
      path: '/ipc/app_version',
      headers: { Host: `127.0.0.1:${dev.port}`, Origin: `http://127.0.0.1:${dev.port}` },
      body: '{}',
    });
    assert.deepEqual(
      { status: own.status, body: JSON.parse(own.body) },
      {
        status: 200,
        body: { ok: '0.4.9' },
      },
    );
  });
});
