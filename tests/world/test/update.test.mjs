// The update host: its packages verify with the real minisign tool under the
// key it hands the launcher, its tampers do not, and the demo offers nothing
// until its flag is set.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), 'mh-update-test-'));
const worlds = [];

function get(url, ca) {
  return new Promise((resolve, reject) => {
    request(url, { ca }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    }).on('error', reject).end();
  });
}

async function startWorld(scenario) {
  const file = join(scratch, `scenario-${worlds.length}.json`);
  writeFileSync(file, JSON.stringify(scenario));
  const child = spawn(process.execPath, [join(here, '..', 'main.mjs'), '--scenario', file, '--stdin'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  worlds.push(child);
  const info = await new Promise((resolve) => {
    createInterface({ input: child.stdout }).once('line', (line) => resolve(JSON.parse(line)));
  });
  return { info, ca: readFileSync(info.ca) };
}

function minisignAccepts(pubkeyBase64, pkg, signatureBase64) {
  const pub = join(scratch, 'key.pub');
  writeFileSync(pub, Buffer.from(pubkeyBase64, 'base64'));
  writeFileSync(join(scratch, 'pkg'), pkg);
  writeFileSync(join(scratch, 'pkg.minisig'), Buffer.from(signatureBase64, 'base64'));
  try {
    execFileSync('minisign', ['-V', '-q', '-p', pub, '-m', join(scratch, 'pkg'), '-x', join(scratch, 'pkg.minisig')],
      { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

let world;
before(async () => {
  world = await startWorld({
    peers: {
      update: {
        channels: {
          '': { version: '0.5.0', notes: 'n', package: { size: 5000 } },
          legacy: { version: '0.5.0', sign: 'legacy', layout: 'flat', package: { text: 'legacy' } },
          tampered: { version: '0.5.0', tamper: 'package', package: { text: 'tampered' } },
          comment: { version: '0.5.0', tamper: 'comment', package: { text: 'comment' } },
          other: { version: '0.5.0', sign: 'other-key', package: { text: 'other' } },
        },
      },
    },
  });
});

after(() => {
  for (const child of worlds) child.kill();
  rmSync(scratch, { recursive: true, force: true });
});

async function release(channel) {
  const prefix = channel ? `/${channel}` : '';
  const latest = await get(`${world.info.peers.update.https}${prefix}/launcher/latest.json`, world.ca);
  assert.equal(latest.status, 200);
  const document = JSON.parse(latest.body.toString('utf8'));
  const entry = document.platforms ? document.platforms['linux-x86_64'] : document;
  const pkg = await get(entry.url, world.ca);
  assert.equal(pkg.status, 200);
  return { document, entry, pkg };
}

test('the launcher is pointed at the main channel with the world key', () => {
  const env = world.info.env;
  assert.equal(env.MH_UPDATE_URL, `${world.info.peers.update.https}/launcher/latest.json`);
  assert.equal(env.MH_UPDATE_PUBKEY.length, 152);
});

test('signed packages verify with minisign in both forms', async () => {
  for (const channel of ['', 'legacy']) {
    const { entry, pkg } = await release(channel);
    assert.ok(minisignAccepts(world.info.env.MH_UPDATE_PUBKEY, pkg.body, entry.signature), channel);
  }
  const { pkg } = await release('');
  assert.equal(pkg.body.length, 5000);
  assert.equal(pkg.headers['content-length'], '5000');
});

test('tampered packages, comments and other keys do not verify', async () => {
  for (const channel of ['tampered', 'comment', 'other']) {
    const { entry, pkg } = await release(channel);
    assert.equal(minisignAccepts(world.info.env.MH_UPDATE_PUBKEY, pkg.body, entry.signature), false, channel);
  }
});

test('the demo offers no update until its flag is set', async () => {
  const demo = JSON.parse(readFileSync(join(here, '..', 'scenarios', 'demo.json'), 'utf8'));
  const off = await startWorld(demo);
  assert.equal((await get(off.info.env.MH_UPDATE_URL, off.ca)).status, 204);
  demo.peers.update.offer = true;
  demo.peers.update.channels[''].package = { text: 'a stand-in for the built launcher' };
  const on = await startWorld(demo);
  const latest = await get(on.info.env.MH_UPDATE_URL, on.ca);
  assert.equal(latest.status, 200);
  assert.equal(JSON.parse(latest.body.toString('utf8')).version, '0.5.0');
});
