// The launcher's update host: latest.json and the packages it names, signed
// with Debian's minisign tool under a key pair made when the world starts.
//
// Scenario section "update":
//   offer     false: every latest.json answers 204 (no update); default true
//   channels  {name: channel}; channel "" is served at /launcher/latest.json,
//             any other at /<name>/launcher/latest.json. The launcher is
//             pointed at channel "" (MH_UPDATE_URL) with the world's key
//             (MH_UPDATE_PUBKEY).
//   channel   {version, notes?, pub_date?, package: content (lib/bytes.mjs) or
//             {file: path} (relative: from the repository's top), sign?: "prehashed" (default) | "legacy" | "none"
//             (empty signature) | "other-key", tamper?: "package" | "comment"
//             | "base64", layout?: "platforms" (default) | "flat",
//             platformKey? (default linux-x86_64), urlScheme? ("https"
//             default, or "http"), noContentLength?, status? (latest.json's
//             status), raw? (served as latest.json as it stands),
//             signedAs? (the version the package was genuinely signed as: an
//             older release replayed under a newer announcement; default
//             version), servedUnder? ("signed" (default): the package keeps
//             the file name it was signed under; "announced": it is renamed
//             after the announced version)}
//
// Test route: GET /__pubkey gives the base64 public-key file.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { isAbsolute, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { contentOf } from '../lib/bytes.mjs';

// Relative package files are named from the repository's top.
const kTop = fileURLToPath(new URL('../../..', import.meta.url));
const packageFile = (path) => (isAbsolute(path) ? path : resolve(kTop, path));

function makeKeys(folder, name) {
  const pub = join(folder, `${name}.pub`);
  const sec = join(folder, `${name}.sec`);
  execFileSync('minisign', ['-G', '-f', '-W', '-p', pub, '-s', sec], { stdio: 'ignore' });
  return { pub, sec, pubFile: readFileSync(pub, 'utf8') };
}

function sign(folder, keys, bytes, name, trustedComment, legacy) {
  const file = join(folder, name);
  writeFileSync(file, bytes);
  const args = ['-S', '-s', keys.sec, '-m', file, '-x', `${file}.minisig`, '-t', trustedComment];
  if (legacy) args.push('-l');
  execFileSync('minisign', args, { stdio: 'ignore' });
  return readFileSync(`${file}.minisig`, 'utf8');
}

export function createUpdatePeer(section) {
  const folder = mkdtempSync(join(tmpdir(), 'mh-update-'));
  process.on('exit', () => rmSync(folder, { recursive: true, force: true }));
  const files = new Map();
  const manifests = new Map();
  let keys;

  function buildChannel(world, name, channel) {
    const prefix = name === '' ? '' : `/${name}`;
    const latest = `${prefix}/launcher/latest.json`;
    if (channel.raw !== undefined) {
      manifests.set(latest, { status: channel.status ?? 200, body: channel.raw });
      return;
    }
    const given = channel.package ?? { text: 'package' };
    if (given.file !== undefined && !existsSync(packageFile(given.file))) {
      // The demo offers the built launcher; before a build there is none.
      world.log(`update: no package file ${packageFile(given.file)}; ${latest} answers 204`);
      manifests.set(latest, { status: 204 });
      return;
    }
    const bytes = given.file !== undefined ? readFileSync(packageFile(given.file)) : contentOf(given, name);
    const fileName = (version) => `morvenhald-launcher-${version}${name ? `-${name}` : ''}`;
    const signedName = fileName(channel.signedAs ?? channel.version);
    const packageName = channel.servedUnder === 'announced' ? fileName(channel.version) : signedName;
    const signer = channel.sign === 'other-key' ? makeKeys(folder, `other-${name || 'main'}`) : keys;
    const comment = `timestamp:1765000000\tfile:${signedName}`;
    let signature = sign(folder, signer, bytes, signedName, comment, channel.sign === 'legacy');
    let served = bytes;
    if (channel.tamper === 'package') {
      served = Buffer.from(bytes);
      served[served.length - 1] ^= 1;
    }
    if (channel.tamper === 'comment') {
      signature = signature.replace(/^trusted comment: .*$/m, 'trusted comment: timestamp:1\tfile:other');
    }
    let signatureText = Buffer.from(signature, 'utf8').toString('base64');
    if (channel.tamper === 'base64') signatureText = `*${signatureText.slice(1)}`;
    if (channel.sign === 'none') signatureText = '';
    const base = world.addresses.update[channel.urlScheme ?? 'https'];
    const packagePath = `${prefix}/packages/${packageName}`;
    files.set(packagePath, { body: served, noContentLength: channel.noContentLength === true });
    const entry = { url: `${base}${packagePath}`, signature: signatureText };
    const document = { version: channel.version };
    if (channel.notes !== undefined) document.notes = channel.notes;
    if (channel.pub_date !== undefined) document.pub_date = channel.pub_date;
    if ((channel.layout ?? 'platforms') === 'flat') Object.assign(document, entry);
    else document.platforms = { [channel.platformKey ?? 'linux-x86_64']: entry };
    manifests.set(latest, { status: channel.status ?? 200, body: document });
  }

  return {
    name: 'update',
    protocols: ['http', 'https'],

    prepare(world) {
      keys = makeKeys(folder, 'update');
      for (const [name, channel] of Object.entries(world.expandDeep(section.channels ?? {}))) {
        buildChannel(world, name, channel);
      }
      return {
        env: {
          MH_UPDATE_URL: `${world.addresses.update.https}/launcher/latest.json`,
          MH_UPDATE_PUBKEY: Buffer.from(keys.pubFile, 'utf8').toString('base64'),
        },
      };
    },

    async answer(req, path) {
      if (req.method !== 'GET' && req.method !== 'HEAD') return null;
      if (path === '/__pubkey') {
        return { status: 200, headers: { 'content-type': 'text/plain' }, body: Buffer.from(Buffer.from(keys.pubFile).toString('base64')) };
      }
      const file = files.get(path);
      if (file) {
        return {
          status: 200,
          headers: { 'content-type': 'application/octet-stream' },
          body: file.body,
          noContentLength: file.noContentLength,
        };
      }
      const manifest = manifests.get(path);
      if (!manifest) return null;
      if (section.offer === false || manifest.status === 204) return { status: 204, headers: {}, body: Buffer.alloc(0) };
      const text = typeof manifest.body === 'string' ? manifest.body : JSON.stringify(manifest.body);
      return { status: manifest.status, headers: { 'content-type': 'application/json' }, body: Buffer.from(text, 'utf8') };
    },
  };
}
