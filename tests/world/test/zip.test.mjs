import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { crc32, makeZip } from '../lib/zip.mjs';

test('crc32 matches the standard check value', () => {
  assert.equal(crc32(Buffer.from('123456789')), 0xcbf43926);
});

test("Python's zipfile reads the archives back with their contents and modes", () => {
  const dir = mkdtempSync(join(tmpdir(), 'mh-zip-'));
  try {
    const file = join(dir, 'a.zip');
    writeFileSync(file, makeZip([
      { name: 'bin/java', data: Buffer.from('#!/bin/sh\n'), mode: 0o755 },
      { name: 'assets/ü.txt', data: Buffer.alloc(70000, 7) },
      { name: 'empty', data: Buffer.alloc(0) },
    ]));
    const script = [
      'import json, sys, zipfile',
      'z = zipfile.ZipFile(sys.argv[1])',
      'assert z.testzip() is None',
      'print(json.dumps([[i.filename, i.external_attr >> 16, len(z.read(i))] for i in z.infolist()]))',
    ].join('\n');
    const listed = JSON.parse(execFileSync('python3', ['-c', script, file], { encoding: 'utf8' }));
    assert.deepEqual(listed, [
      ['bin/java', 0o100755, 10],
      ['assets/ü.txt', 0o100644, 70000],
      ['empty', 0o100644, 0],
    ]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
