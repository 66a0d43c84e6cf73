// The demo's catalogue: each kind found by its facets, version files that hash
// to their digests and are real archives, digests and ids that lead back to
// their projects.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { request } from 'node:https';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
let child;
let base;
let ca;

function call(url, { method = 'GET', body } = {}) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, ca, headers: body ? { 'content-type': 'application/json' } : {} }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const json = async (url, options) => JSON.parse((await call(url, options)).body.toString('utf8'));
const facets = (type, loader) => encodeURIComponent(JSON.stringify(
  [[`project_type:${type}`], ['versions:1.21.4'], ...(loader ? [[`categories:${loader}`]] : [])]));

before(async () => {
  child = spawn(process.execPath, [join(here, '..', 'main.mjs'), '--scenario',
    join(here, '..', 'scenarios', 'demo.json'), '--stdin'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const info = await new Promise((resolve) => {
    createInterface({ input: child.stdout }).once('line', (line) => resolve(JSON.parse(line)));
  });
  base = info.env.MH_CATALOGUE_URL;
  ca = readFileSync(info.ca);
});

after(() => child.kill());

test('the demo offers a handful of projects of each kind', async () => {
  for (const [type, loader] of [['mod', 'fabric'], ['resourcepack'], ['shader']]) {
    const answer = await json(`${base}/search?query=&facets=${facets(type, loader)}&limit=20&offset=0&index=relevance`);
    assert.ok(answer.hits.length >= 3, type);
    for (const hit of answer.hits) {
      assert.equal(hit.project_type, type);
      assert.equal(typeof hit.project_id, 'string');
      assert.equal(typeof hit.title, 'string');
    }
  }
});

test('version files are archives that hash to their digests and lead back to their project', async () => {
  const versions = await json(`${base}/project/swift-render/version?game_versions=["1.21.4"]&loaders=["fabric"]`);
  assert.equal(versions.length, 1);
  const file = versions[0].files.find((f) => f.primary);
  const bytes = (await call(file.url)).body;
  assert.equal(bytes.subarray(0, 2).toString('latin1'), 'PK');
  const digest = createHash('sha1').update(bytes).digest('hex');
  assert.equal(file.hashes.sha1, digest);

  const named = await json(`${base}/version_files`, {
    method: 'POST', body: JSON.stringify({ hashes: [digest, '0'.repeat(40)], algorithm: 'sha1' }),
  });
  assert.deepEqual(Object.keys(named), [digest]);
  assert.equal(named[digest].project_id, 'SwRend01');
  const projects = await json(`${base}/projects?ids=${encodeURIComponent('["SwRend01","nope"]')}`);
  assert.deepEqual(projects.map((p) => p.title), ['Swift Render']);
});

test('a project made for another loader has no version for fabric, and an unknown one is 404', async () => {
  assert.deepEqual(await json(`${base}/project/OldFor01/version?game_versions=["1.21.4"]&loaders=["fabric"]`), []);
  assert.equal((await call(`${base}/project/nope/version`)).status, 404);
});
