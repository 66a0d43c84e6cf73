import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { fabricMirror, kStandInMainClass, mavenPath, vendorMirror } from '../lib/game-mirror.mjs';

const sha1 = (bytes) => createHash('sha1').update(bytes).digest('hex');
const json = (files, path) => JSON.parse(files.get(path).toString('utf8'));
const local = (base, url) => {
  assert.ok(url.startsWith(base), url);
  return url.slice(base.length);
};

test('the vendor mirror serves every file its documents name, with their digests and sizes', () => {
  const base = 'https://vendor.test';
  const { files, manifestPath, assetsBase } = vendorMirror(base, { maxFileSize: 4096, assetCount: 40, maxAssetSize: 3000 });
  const list = json(files, manifestPath);
  assert.equal(list.versions.length, 791);
  for (const entry of list.versions) local(base, entry.url);
  const entry = list.versions.find((v) => v.id === '1.21.4');
  const descriptionBytes = files.get(local(base, entry.url));
  assert.equal(sha1(descriptionBytes), entry.sha1);
  const description = JSON.parse(descriptionBytes);
  assert.equal(description.libraries.length, 113);
  for (const library of description.libraries) {
    const artifact = library.downloads.artifact;
    const body = files.get(local(base, artifact.url));
    assert.equal(sha1(body), artifact.sha1);
    assert.equal(body.length, artifact.size);
    assert.ok(body.length <= 4096);
  }
  const client = files.get(local(base, description.downloads.client.url));
  assert.equal(sha1(client), description.downloads.client.sha1);
  const indexBytes = files.get(local(base, description.assetIndex.url));
  assert.equal(sha1(indexBytes), description.assetIndex.sha1);
  assert.equal(indexBytes.length, description.assetIndex.size);
  const { objects } = JSON.parse(indexBytes);
  const names = Object.keys(objects);
  assert.equal(names.length, 40);
  // One object under two names, as in the real index.
  assert.equal(new Set(Object.values(objects).map((o) => o.hash)).size, 39);
  for (const object of Object.values(objects)) {
    const body = files.get(local(base, `${assetsBase}/${object.hash.slice(0, 2)}/${object.hash}`));
    assert.equal(sha1(body), object.hash);
    assert.equal(body.length, object.size);
  }
});

test('the loader mirror rewrites the digests its profile gives and serves each Maven path', () => {
  const base = 'https://fabric.test';
  const { files, profilePath } = fabricMirror(base, {});
  const profile = json(files, profilePath);
  assert.equal(profile.id, 'fabric-loader-0.16.10-1.21.4');
  assert.equal(profile.arguments.jvm.at(-1), '-DFabricMcEmu= net.minecraft.client.main.Main ');
  let withDigest = 0;
  for (const library of profile.libraries) {
    const body = files.get(local(base, `${library.url}${mavenPath(library.name)}`));
    assert.ok(body, library.name);
    if (library.sha1 !== undefined) {
      withDigest += 1;
      assert.equal(sha1(body), library.sha1);
      assert.equal(body.length, library.size);
    }
  }
  assert.equal(withDigest, 6);
});

test('stand-ins are the same on every run and differ by seed', () => {
  const a = vendorMirror('https://v', { maxFileSize: 512, assetCount: 5 });
  const b = vendorMirror('https://v', { maxFileSize: 512, assetCount: 5 });
  const c = vendorMirror('https://v', { maxFileSize: 512, assetCount: 5, seed: 'other' });
  assert.deepEqual([...a.files.keys()], [...b.files.keys()]);
  assert.notDeepEqual([...a.files.keys()], [...c.files.keys()]);
});

test('with the stand-in game the loader jar is a game the JDK runs from the profile', () => {
  const base = 'https://fabric.test';
  const { files, profilePath } = fabricMirror(base, { maxFileSize: 4096, standInGame: true });
  const profile = json(files, profilePath);
  assert.equal(profile.mainClass, kStandInMainClass);
  const loader = profile.libraries.find((l) => l.name.startsWith('net.fabricmc:fabric-loader:'));
  const jar = files.get(local(base, `${loader.url}${mavenPath(loader.name)}`));
  if (loader.sha1 !== undefined) assert.equal(sha1(jar), loader.sha1);
  const work = mkdtempSync(join(tmpdir(), 'mh-stand-in-test-'));
  try {
    writeFileSync(join(work, 'loader.jar'), jar);
    execFileSync('java', ['-Dmorvenhald.standin.millis=0', '-Dmorvenhald.token=secret', '-cp',
      join(work, 'loader.jar'), profile.mainClass, '--username', 'Oyuncu', '--version', '1.21.4'],
    { cwd: work, stdio: 'ignore' });
    const report = JSON.parse(readFileSync(join(work, 'stand-in-report.json'), 'utf8'));
    assert.deepEqual(report.args, ['--username', 'Oyuncu', '--version', '1.21.4']);
    assert.equal(report.workingFolder, work);
    assert.equal(report.properties['morvenhald.token'], `sha256:${createHash('sha256').update('secret').digest('hex')}`);
    const log = readFileSync(join(work, 'logs', 'latest.log'), 'utf8');
    assert.match(log, /^\[\d\d:\d\d:\d\d\] \[main\/INFO\]: Loading Minecraft 1\.21\.4/);
    assert.match(log, /Setting user: Oyuncu/);
    assert.doesNotMatch(log, /secret/);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
