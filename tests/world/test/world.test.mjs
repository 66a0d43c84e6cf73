import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { lookup } from 'node:dns/promises';
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { get as httpsGet } from 'node:https';
import { get as httpGet, request as httpRequest } from 'node:http';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { crc32, gunzipSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const main = join(here, '..', 'main.mjs');

function startWorld(scenario) {
  const child = spawn(process.execPath, [main, '--scenario', scenario, '--stdin'], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => resolve({ child, info: JSON.parse(line) }));
    child.once('exit', (code) => reject(new Error(`world exited ${code}: ${stderr}`)));
  });
}

function fetch(url, ca) {
  const get = url.startsWith('https:') ? httpsGet : httpGet;
  return new Promise((resolve, reject) => {
    get(url, { ca }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    }).on('error', reject);
  });
}

function admin(info, method, path, body) {
  return new Promise((resolve, reject) => {
    const url = new URL(path, info.admin);
    const req = httpRequest(url, { method }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(Buffer.concat(chunks)) }));
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

const sha = (kind, bytes) => createHash(kind).update(bytes).digest('hex');

let world;
let ca;

before(async () => {
  world = await startWorld(join(here, '..', 'scenarios', 'demo.json'));
  ca = readFileSync(world.info.ca);
});

after(() => world?.child.stdin.end());

test('the ready line names the admin, the CA and both listeners, and the launcher overrides', () => {
  const { info } = world;
  assert.equal(info.world, 'ready');
  assert.match(info.peers.content.http, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.match(info.peers.content.https, /^https:\/\/127\.0\.0\.1:\d+$/);
  assert.equal(info.env.MH_EXTRA_CA, info.ca);
  assert.equal(info.env.MH_MANIFEST_URL, `${info.peers.content.https}/pack/manifest.json`);
});

test('every address the manifest names serves bytes with the size and digest it lists', async () => {
  const manifest = JSON.parse((await fetch(world.info.env.MH_MANIFEST_URL, ca)).body);
  assert.deepEqual(Object.keys(manifest), ['schema', 'generatedAt', 'packVersion', 'packHash',
    'minecraft', 'fabric', 'java', 'server', 'site', 'publish', 'pack', 'mods', 'overlay']);
  const java = await fetch(manifest.java.url, ca);
  assert.equal(java.body.length, manifest.java.size);
  assert.equal(sha('sha256', java.body), manifest.java.sha256);
  for (const entry of [...manifest.mods, ...manifest.overlay]) {
    const got = await fetch(entry.url, ca);
    assert.equal(got.status, 200, entry.url);
    assert.equal(got.body.length, entry.size);
    assert.equal(sha('sha1', got.body), entry.sha1);
  }
  for (const file of manifest.pack.files) {
    const got = await fetch(manifest.pack.blobBaseUrl + file.sha1, ca);
    assert.equal(sha('sha1', got.body), file.sha1);
    assert.equal(got.body.length, file.size);
  }
  assert.equal(manifest.pack.fileCount, manifest.pack.files.length);
  const zip = await fetch(manifest.pack.fullZip.url, ca);
  assert.equal(zip.body.length, manifest.pack.fullZip.size);
});

test('the demo server address, label and all, resolves with the system resolver to the game server', async () => {
  const manifest = JSON.parse((await fetch(world.info.env.MH_MANIFEST_URL, ca)).body);
  // The launcher's address: the lower-cased pack hash, a dot, the host, a colon, the port.
  const name = `${manifest.packHash.toLowerCase()}.${manifest.server.host}`;
  assert.notEqual(manifest.packHash, '', 'an empty pack hash would never let the pack count as ready');
  const { address } = await lookup(name, { family: 4 });
  assert.equal(address, '127.0.0.1');
  assert.equal(manifest.server.port, world.info.peers.game.port);
  await new Promise((resolve, reject) => {
    const socket = connect({ host: address, port: manifest.server.port }, () => {
      socket.destroy();
      resolve();
    });
    socket.once('error', reject);
  });
});

test('the vendor and loader services come up with the launcher overrides and the demo game', async () => {
  const { info } = world;
  assert.equal(info.env.MH_META_URL, info.peers.vendor.https);
  assert.equal(info.env.MH_ASSETS_URL, `${info.peers.vendor.https}/assets`);
  assert.equal(info.env.MH_FABRIC_URL, info.peers.fabric.https);
  const list = JSON.parse((await fetch(`${info.env.MH_META_URL}/mc/game/version_manifest_v2.json`, ca)).body);
  const entry = list.versions.find((v) => v.id === '1.21.4');
  const description = await fetch(entry.url, ca);
  assert.equal(sha('sha1', description.body), entry.sha1);
  const manifest = JSON.parse((await fetch(info.env.MH_MANIFEST_URL, ca)).body);
  const profile = await fetch(
    `${info.env.MH_FABRIC_URL}/v2/versions/loader/${manifest.minecraft.version}/${manifest.fabric.loader}/profile/json`, ca);
  assert.equal(profile.status, 200);
  const library = JSON.parse(description.body).libraries[0].downloads.artifact;
  const jar = await fetch(library.url, ca);
  assert.equal(sha('sha1', jar.body), library.sha1);
});

test('requests waiting for their answer are counted at once', async () => {
  const { info } = world;
  await admin(info, 'POST', '/reset');
  await admin(info, 'PUT', '/faults', { content: { '/pack/manifest.json': [{ delayMs: 200, serve: true, times: 3 }] } });
  const url = `${info.peers.content.http}/pack/manifest.json`;
  await Promise.all([fetch(url, ca), fetch(url, ca), fetch(url, ca)]);
  assert.deepEqual((await admin(info, 'GET', '/inflight')).body.content, { now: 0, max: 3 });
  await admin(info, 'POST', '/reset');
});

test('fault plans set through the admin bend the next answers and requests are counted', async () => {
  const { info } = world;
  const url = `${info.peers.content.http}/pack/manifest.json`;
  await admin(info, 'POST', '/reset');
  assert.equal((await admin(info, 'PUT', '/faults', { content: { '/pack/manifest.json': [{ status: 503, times: 2 }] } })).status, 200);
  const statuses = [];
  for (let i = 0; i < 3; i += 1) statuses.push((await fetch(url, ca)).status);
  assert.deepEqual(statuses, [503, 503, 200]);
  assert.deepEqual((await admin(info, 'GET', '/counts')).body, { content: { '/pack/manifest.json': 3 } });
  assert.equal((await admin(info, 'PUT', '/faults', { content: { '/x': [{ bogus: 1 }] } })).status, 400);
});

test('a streamed step sends zeros plainly with their length, or gzip-encoded as a bomb', async () => {
  const { info } = world;
  await admin(info, 'POST', '/reset');
  await admin(info, 'PUT', '/faults', {
    content: { '/plain': [{ stream: 300000 }], '/bomb': [{ stream: 2000000, gzip: true }] },
  });
  const plain = await fetch(`${info.peers.content.http}/plain`, ca);
  assert.equal(plain.status, 200);
  assert.equal(plain.headers['content-length'], '300000');
  assert.ok(plain.body.equals(Buffer.alloc(300000)));
  // Node's client does not decode: the body is the encoded bomb itself.
  const bomb = await fetch(`${info.peers.content.http}/bomb`, ca);
  assert.equal(bomb.headers['content-encoding'], 'gzip');
  assert.equal(bomb.headers['content-length'], undefined);
  assert.ok(bomb.body.length < 20000, `${bomb.body.length} bytes on the wire`);
  assert.ok(gunzipSync(bomb.body).equals(Buffer.alloc(2000000)));
  await admin(info, 'POST', '/reset');
});

test('a streamed step with a zip name sends its zeros as the stored entry of an archive', async () => {
  const { info } = world;
  await admin(info, 'POST', '/reset');
  await admin(info, 'PUT', '/faults', { content: { '/big.zip': [{ stream: 70000, zip: 'big.bin' }] } });
  const answer = await fetch(`${info.peers.content.http}/big.zip`, ca);
  const body = answer.body;
  assert.equal(answer.headers['content-length'], String(body.length));
  assert.equal(body.readUInt32LE(0), 0x04034b50);
  assert.equal(body.readUInt16LE(8), 0); // stored
  assert.equal(body.readUInt32LE(14), crc32(Buffer.alloc(70000)));
  assert.equal(body.subarray(30, 37).toString(), 'big.bin');
  assert.ok(body.subarray(37, 37 + 70000).equals(Buffer.alloc(70000)));
  const end = body.length - 22;
  assert.equal(body.readUInt32LE(end), 0x06054b50);
  assert.equal(body.readUInt32LE(end + 16), 37 + 70000); // where the central directory starts
  assert.equal(body.readUInt32LE(37 + 70000), 0x02014b50);
  await admin(info, 'POST', '/reset');
});

test('a scenario naming an unknown peer stops the world with its reason', async () => {
  const child = spawn(process.execPath, [main, '--scenario', join(here, 'unknown-peer.json')], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const code = await new Promise((resolve) => child.once('exit', resolve));
  assert.equal(code, 2);
  assert.match(stderr, /unknown peer "gameserver"/);
});
