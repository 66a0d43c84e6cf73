// Requests the --serve shell must refuse before anything runs.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { command, rawRequest, startLauncher } from './support/launcher.mjs';

describe('access to the --serve shell', { timeout: 60_000 }, () => {
  let launcher;

  before(async () => {
    launcher = await startLauncher();
  });

  after(async () => {
    await launcher?.stop();
  });

  const ipc = (headers, name = 'app_version', body = '{}') =>
    rawRequest({
      port: launcher.port,
      method: 'POST',
      path: `/ipc/${name}`,
      headers,
      body,
    });

  it('answers a scripted client that carries the token', async () => {
    const answer = await ipc({ 'X-MH-Token': launcher.token });
    assert.equal(answer.status, 200);
    assert.deepEqual(JSON.parse(answer.body), { ok: '0.4.9' });
  });

  it('refuses calls, events and the page without a token', async () => {
    assert.equal((await ipc({})).status, 403);
    assert.equal((await rawRequest({ port: launcher.port, path: '/events' })).status, 403);
    assert.equal((await rawRequest({ port: launcher.port, path: '/' })).status, 403);
    assert.equal((await rawRequest({ port: launcher.port, path: '/index.html' })).status, 403);
  });

  it('refuses a wrong token in the header, the cookie or the address', async () => {
    const wrong = launcher.token.replace(/.$/, (c) => (c === '0' ? '1' : '0'));
    assert.equal((await ipc({ 'X-MH-Token': wrong })).status, 403);
    assert.equal((await ipc({ Cookie: `mh_token_${launcher.port}=${wrong}` })).status, 403);
    assert.equal((await rawRequest({ port: launcher.port, path: `/?token=${wrong}` })).status, 403);
  });

  it('refuses a wrong Host header even with the right token', async () => {
    for (const host of [
      'localhost:' + launcher.port,
      'evil.example',
      `127.0.0.1:${launcher.port + 1}`,
    ]) {
      assert.equal((await ipc({ 'X-MH-Token': launcher.token, Host: host })).status, 403, host);
    }
  });

  it('refuses a foreign Origin and runs nothing for it', async () => {
    const before = await command(launcher, 'load_settings');
    const settings = { ...before.ok, username: 'Yabanci' };
    for (const origin of ['http://evil.example', `http://localhost:${launcher.port}`, 'null']) {
      const refused = await ipc(
        { 'X-MH-Token': launcher.token, Origin: origin },
        'save_settings',
        JSON.stringify({ settings }),
      );
      assert.equal(refused.status, 403, origin);
    }
    assert.deepEqual(await command(launcher, 'load_settings'), before);
  });

  it('sets the page cookie when the page is opened with the token', async () => {
    const opened = await rawRequest({
      port: launcher.port,
      path: `/?token=${launcher.token}`,
    });
    assert.equal(opened.status, 200);
    const cookie = [].concat(opened.headers['set-cookie'] ?? []).join('\n');
    assert.match(cookie, /HttpOnly/);
    assert.match(cookie, /SameSite=Strict/);
    const byCookie = await ipc({ Cookie: cookie.split(';')[0] });
    assert.deepEqual(JSON.parse(byCookie.body), { ok: '0.4.9' });
  });
});
