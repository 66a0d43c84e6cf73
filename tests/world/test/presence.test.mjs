// The chat-client peer checked against a real client of its IPC
// (@xhayper/discord-rpc): the handshake, an activity set and answered, an
// ERROR answer rejected, and the profile services' answers.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync, mkdtempSync } from 'node:fs';
import { connect } from 'node:net';
import { get as httpGet, request as httpRequest } from 'node:http';
import { request as httpsRequest } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { Client } from '@xhayper/discord-rpc';

import { kPngSignature } from '../lib/png.mjs';
import { frame } from '../peers/chat.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const main = join(here, '..', 'main.mjs');
const kAppId = '1283746501928374650';

function startWorld(scenario) {
  const file = join(mkdtempSync(join(tmpdir(), 'mh-presence-test-')), 'scenario.json');
  writeFileSync(file, JSON.stringify(scenario));
  const child = spawn(process.execPath, [main, '--scenario', file, '--stdin'], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  return new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', (line) => resolve({ child, info: JSON.parse(line) }));
    child.once('exit', (code) => reject(new Error(`world exited ${code}: ${stderr}`)));
  });
}

function fetchBytes(url, ca) {
  return new Promise((resolve, reject) => {
    const get = url.startsWith('https:') ? httpsRequest : httpRequest;
    const req = get(url, { ca }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

function admin(base, method, path, body) {
  return new Promise((resolve, reject) => {
    const req = httpRequest(`${base}${path}`, { method }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve(JSON.parse(Buffer.concat(chunks).toString('utf8'))));
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

function clientFor(folder) {
  return new Client({
    clientId: kAppId,
    transport: { type: 'ipc', pathList: [{ platform: [process.platform], format: (n) => join(folder, `discord-ipc-${n}`) }] },
  });
}

let world;
let chat;
let ca;

before(async () => {
  world = await startWorld({
    peers: {
      chat: { sockets: [3] },
      profiles: { players: [{ name: 'Aslan_42', slim: true }, { name: 'Kartal', metadata: false }] },
    },
  });
  chat = world.info.peers.chat;
  ca = readFileSync(world.info.ca);
});

after(() => {
  world?.child.stdin.end();
});

test('a real client completes its handshake and sets an activity on the only socket, 3', async () => {
  await admin(chat.admin, 'POST', '/reset');
  await admin(chat.admin, 'PUT', '/plan', {});
  const client = clientFor(chat.folder);
  await client.connect();
  const answer = await client.user.setActivity({
    details: 'morvenhald.test',
    state: 'Morven Hald sunucusunda oynuyor',
    largeImageKey: 'logo',
    largeImageText: 'Morven Hald MMORPG',
    startTimestamp: 1765800000,
    buttons: [{ label: 'Siteye git', url: 'https://morvenhald.test' }],
  });
  // The answer's data: the activity as the chat client took it.
  assert.equal(answer.details, 'morvenhald.test');
  assert.equal(typeof answer.assets.large_image, 'string');
  await client.destroy();

  const connections = await admin(chat.admin, 'GET', '/connections');
  assert.equal(connections.length, 1);
  assert.equal(connections[0].socket, 3);
  const [handshake, ...rest] = connections[0].frames;
  assert.equal(handshake.opcode, 0);
  assert.deepEqual(JSON.parse(handshake.payload), { v: 1, client_id: kAppId });
  const activity = rest.find((f) => f.opcode === 1 && JSON.parse(f.payload).cmd === 'SET_ACTIVITY');
  assert.ok(activity, 'the activity frame arrived');
  assert.equal(JSON.parse(activity.payload).args.activity.assets.large_image, 'logo');
});

test('an ERROR answer rejects the real client\'s request with its message', async () => {
  await admin(chat.admin, 'PUT', '/plan', { activity: 'error', message: 'Invalid Client ID' });
  const client = clientFor(chat.folder);
  await client.connect();
  await assert.rejects(client.user.setActivity({ details: 'x' }), /Invalid Client ID/);
  await client.destroy();
  await admin(chat.admin, 'PUT', '/plan', {});
});

test('socket 3\'s loopback port answers a handshake and records it as socket 3\'s', async () => {
  await admin(chat.admin, 'POST', '/reset');
  assert.deepEqual(Object.keys(chat.ports), ['3']);
  const socket = connect(chat.ports[3], '127.0.0.1');
  const handshake = JSON.stringify({ client_id: kAppId, v: 1 });
  socket.write(frame(0, handshake));
  let received = Buffer.alloc(0);
  for await (const chunk of socket) {
    received = Buffer.concat([received, chunk]);
    if (received.length >= 8 && received.length >= 8 + received.readUInt32LE(4)) break;
  }
  assert.equal(received.readUInt32LE(0), 1);
  assert.equal(JSON.parse(received.subarray(8).toString('utf8')).evt, 'READY');
  socket.destroy();
  const connections = await admin(chat.admin, 'GET', '/connections');
  assert.equal(connections.length, 1);
  assert.equal(connections[0].socket, 3);
  assert.deepEqual(connections[0].frames, [{ opcode: 0, payload: handshake }]);
});

test('the profile services answer a name, its session profile and its skin image', async () => {
  const base = world.info.peers.profiles.https;
  assert.equal(world.info.env.MH_PROFILE_URL, base);
  const profile = await fetchBytes(`${base}/users/profiles/minecraft/aslan_42`, ca);
  assert.equal(profile.status, 200);
  const { id, name } = JSON.parse(profile.body);
  assert.match(id, /^[0-9a-f]{32}$/);
  assert.equal(name, 'Aslan_42');
  const session = JSON.parse((await fetchBytes(`${base}/session/minecraft/profile/${id}`, ca)).body);
  const textures = JSON.parse(Buffer.from(session.properties[0].value, 'base64').toString('utf8'));
  assert.equal(textures.textures.SKIN.metadata.model, 'slim');
  const image = await fetchBytes(textures.textures.SKIN.url, ca);
  assert.ok(image.body.subarray(0, 8).equals(kPngSignature));
  assert.equal((await fetchBytes(`${base}/users/profiles/minecraft/Nobody`, ca)).status, 204);
  const template = await fetchBytes(`${base}/SkinTemplates/steve.png`, ca);
  assert.ok(template.body.subarray(0, 8).equals(kPngSignature));
});
