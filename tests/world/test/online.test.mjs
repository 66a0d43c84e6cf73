// The community site, the game server and the byte-level game server as the
// demo and the launcher's tests meet them.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { get as httpGet } from 'node:http';
import { createRequire } from 'node:module';
import { connect } from 'node:net';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { statusFrame, varint } from '../peers/rawgame.mjs';

const require = createRequire(import.meta.url);
const here = dirname(fileURLToPath(import.meta.url));
const main = join(here, '..', 'main.mjs');

function startWorld(scenario) {
  const child = spawn(process.execPath, [main, '--scenario', scenario, '--stdin'], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  return new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', (line) => resolve({ child, info: JSON.parse(line) }));
    child.once('exit', (code) => reject(new Error(`world exited ${code}: ${stderr}`)));
  });
}

function call(url, ca, method = 'GET', body = undefined) {
  return new Promise((resolve, reject) => {
    const req = httpsRequest(url, { method, ca, headers: { 'content-type': 'application/json' } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        resolve({ status: res.statusCode, json: text ? JSON.parse(text) : null });
      });
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

function getJson(url) {
  return new Promise((resolve, reject) => {
    httpGet(url, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve(JSON.parse(Buffer.concat(chunks).toString('utf8'))));
    }).on('error', reject);
  });
}

// Sends a handshake and status request; resolves with every byte the server
// sent until it closed.
function rawPing(address) {
  const [host, port] = address.split(':');
  const hostBytes = Buffer.from(host);
  const packet = Buffer.concat([varint(0), varint(769), varint(hostBytes.length), hostBytes,
    Buffer.from([Number(port) >> 8, Number(port) & 0xff]), varint(1)]);
  return new Promise((resolve, reject) => {
    const socket = connect(Number(port), host);
    const chunks = [];
    socket.on('connect', () => socket.write(Buffer.concat([varint(packet.length), packet, Buffer.from([1, 0])])));
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', () => resolve({ chunks }));
    socket.on('error', reject);
  });
}

let world;
let ca;
let site;

before(async () => {
  world = await startWorld(join(here, '..', 'scenarios', 'demo.json'));
  ca = readFileSync(world.info.ca);
  site = world.info.peers.site.https;
});

after(() => world?.child.stdin.end());

test('the demo names the site to the launcher and points the manifest at the game server', async () => {
  assert.equal(world.info.env.MH_SITE_URL, site);
  const manifest = await call(world.info.env.MH_MANIFEST_URL, ca);
  assert.equal(manifest.json.server.port, world.info.peers.game.port);
  assert.equal(typeof manifest.json.server.port, 'number');
});

test('the site signs in by name or e-mail and asks a second step of the account that has one', async () => {
  const auth = `${site}/api/auth/authenticate`;
  const byName = await call(auth, ca, 'POST', { email: 'MorvenDemo', password: 'demo1234' });
  assert.equal(byName.status, 200);
  assert.equal(byName.json.access_token, 'demo-token-morvendemo');
  assert.equal(byName.json.banned, false);
  assert.equal((await call(auth, ca, 'POST', { email: 'DEMO@morvenhald.test', password: 'demo1234' })).status, 200);
  assert.deepEqual(await call(auth, ca, 'POST', { email: 'MorvenDemo', password: 'nope' }), {
    status: 422, json: { status: 'error', reason: 'invalid_credentials', message: 'Invalid credentials' },
  });
  const pending = await call(auth, ca, 'POST', { email: 'IkiAdim', password: 'demo1234' });
  assert.deepEqual([pending.status, pending.json.status, pending.json.reason], [422, 'pending', '2fa']);
  const wrong = await call(auth, ca, 'POST', { email: 'IkiAdim', password: 'demo1234', code: '000000' });
  assert.equal(wrong.json.reason, 'invalid_2fa');
  const right = await call(auth, ca, 'POST', { email: 'IkiAdim', password: 'demo1234', code: '123456' });
  assert.equal(right.status, 200);
  assert.equal(right.json.username, 'IkiAdim');
});

test('the site verifies a token it issued and refuses one it does not know', async () => {
  const verify = `${site}/api/auth/verify`;
  assert.equal((await call(verify, ca, 'POST', { access_token: 'demo-token-morvendemo' })).status, 200);
  const refused = await call(verify, ca, 'POST', { access_token: 'forged' });
  assert.deepEqual([refused.status, refused.json.reason], [422, 'invalid_token']);
  assert.equal((await call(`${site}/api/auth/logout`, ca, 'POST', { access_token: 'forged' })).status, 204);
});

test('the posts API answers a bare list with nested authors and dates with an offset', async () => {
  const posts = await call(`${site}/api/posts`, ca);
  assert.equal(posts.status, 200);
  assert.ok(Array.isArray(posts.json));
  assert.equal(posts.json.length, 3);
  assert.deepEqual(posts.json[0].author, { id: 1, name: 'Morven Ekibi', username: 'morven' });
  assert.equal(posts.json[0].url, `${site}/news/sezon-3-kuzey-diyarlari`);
  for (const post of posts.json) assert.match(post.published_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$/);
});

test('the game server answers the library client\'s own server-list ping', async () => {
  const { ping } = require('minecraft-protocol');
  const answer = await ping({ host: '127.0.0.1', port: world.info.peers.game.port });
  assert.deepEqual(answer.players.online, 23);
  assert.deepEqual(answer.players.max, 200);
  assert.deepEqual(answer.description, { text: '§6Morven Hald', extra: [{ text: ' — ' }, { text: 'MMORPG', extra: [' sunucusu'] }] });
});

test('the byte-level server splits its frame and keeps what it received', async () => {
  const raw = await startWorld(join(here, 'rawgame.json'));
  try {
    const { split, oversized, admin } = raw.info.peers.rawgame;
    const got = await rawPing(split);
    assert.ok(got.chunks.length > 1, 'the answer came in pieces');
    assert.deepEqual(Buffer.concat(got.chunks), statusFrame(JSON.stringify({ players: { online: 3, max: 9 } })));
    const seen = await getJson(`${admin}/received?case=split`);
    assert.match(seen.hex, /0100$/);
    const big = Buffer.concat((await rawPing(oversized)).chunks);
    assert.deepEqual(big.subarray(0, 3), varint(200000));
    assert.equal(big.length, 3 + 1000);
  } finally {
    raw.child.stdin.end();
  }
});
