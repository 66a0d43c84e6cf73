import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';

import { hostJavaEntries } from '../lib/java-runtime.mjs';

test("the host runtime's bin/java runs the machine's JDK with the arguments it is given", () => {
  const dir = mkdtempSync(join(tmpdir(), 'mh-java-'));
  try {
    const entries = hostJavaEntries({ release: '21.0.5+11' });
    const top = entries[0].name.split('/')[0];
    assert.ok(entries.every((e) => e.name.startsWith(`${top}/`)), 'one top folder, as real archives have');
    for (const entry of entries) {
      const target = join(dir, entry.name);
      mkdirSync(dirname(target), { recursive: true });
      writeFileSync(target, entry.data);
      chmodSync(target, entry.mode);
    }
    const java = entries.find((e) => e.name.endsWith('/bin/java'));
    assert.equal(java.mode, 0o755);
    // The JDK prints its settings to standard error: proof that Java itself ran.
    const run = spawnSync(join(dir, java.name), ['-XshowSettings:properties', '-version'], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    assert.match(run.stderr, /java\.home = /);
    const release = entries.find((e) => e.name.endsWith('/release')).data.toString('utf8');
    assert.match(release, /JAVA_VERSION="21.0.5\+11"/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('for a Windows launcher the host runtime holds the named Windows program as bin/javaw.exe', () => {
  const dir = mkdtempSync(join(tmpdir(), 'mh-java-'));
  try {
    const program = join(dir, 'javaw-stand-in.exe');
    const bytes = Buffer.from([0x4d, 0x5a, 0x90, 0x00, 0x03, 0xff]);
    writeFileSync(program, bytes);
    const entries = hostJavaEntries({ release: '21.0.6+7', windowsJava: program });
    const top = entries[0].name.split('/')[0];
    assert.ok(entries.every((e) => e.name.startsWith(`${top}/`)), 'one top folder, as real archives have');
    assert.deepEqual(entries.map((e) => e.name.slice(top.length)).sort(), ['/bin/javaw.exe', '/release']);
    assert.deepEqual(entries.find((e) => e.name.endsWith('/bin/javaw.exe')).data, bytes);
    const release = entries.find((e) => e.name.endsWith('/release')).data.toString('utf8');
    assert.match(release, /JAVA_VERSION="21.0.6\+7"/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
