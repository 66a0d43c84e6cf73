// The world's test certificate authority and one server certificate for the
// loopback addresses, made with Debian's openssl: afresh at every start, or,
// given a cache folder, once a day and shared by every world started that day
// (the three openssl runs are most of a world's start-up).
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync,
  writeFileSync } from 'node:fs';
import { join } from 'node:path';

const FILES = ['ca.pem', 'server.key', 'server.pem'];

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

// Writes ca.pem (with its key ca.key), server.key and server.pem into `dir`.
function issue(dir) {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  openssl(
    ['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '7',
      '-subj', '/CN=Morven Hald test world CA',
      '-addext', 'basicConstraints=critical,CA:TRUE',
      '-addext', 'keyUsage=critical,keyCertSign,cRLSign'],
    dir);
  openssl(['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=localhost'],
    dir);
  writeFileSync(join(dir, 'server.ext'), [
    'basicConstraints=CA:FALSE',
    'keyUsage=critical,digitalSignature',
    'extendedKeyUsage=serverAuth',
    'subjectAltName=IP:127.0.0.1,DNS:localhost',
    '',
  ].join('\n'));
  openssl(
    ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
      '-set_serial', `0x${randomBytes(8).toString('hex')}`, '-days', '7',
      '-extfile', 'server.ext', '-out', 'server.pem'],
    dir);
}

// The folder of today's certificates below `cacheDir`, issued by the first
// world that needs it: made aside and renamed into place, so a world started
// beside it finds either nothing or the whole set. The certificates are valid
// for seven days, so a day's set never expires while in use.
function cachedSet(cacheDir) {
  const today = new Date().toISOString().slice(0, 10);
  const dir = join(cacheDir, today);
  if (FILES.every((name) => existsSync(join(dir, name)))) return dir;
  mkdirSync(cacheDir, { recursive: true });
  const fresh = mkdtempSync(join(cacheDir, `.${today}-`));
  try {
    issue(fresh);
    renameSync(fresh, dir);
  } catch (error) {
    // Another world renamed its set into place first: that one serves.
    if (!FILES.every((name) => existsSync(join(dir, name)))) throw error;
  } finally {
    rmSync(fresh, { recursive: true, force: true });
  }
  return dir;
}

// The certificates in `dir` (the world's own state folder), issued there, or
// copied from the day's set of `cacheDir` when one is given.
export function makeTestCa(dir, cacheDir) {
  if (cacheDir) {
    const from = cachedSet(cacheDir);
    for (const name of FILES) copyFileSync(join(from, name), join(dir, name));
  } else {
    issue(dir);
  }
  return {
    caFile: join(dir, 'ca.pem'),
    key: readFileSync(join(dir, 'server.key')),
    cert: readFileSync(join(dir, 'server.pem')),
  };
}
