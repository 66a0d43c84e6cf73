// Writes a community pack for nginx below OUT/content: the manifest, server
// mods, overlay files, the resource pack as blobs and as one archive, and the
// host's Java runtime archive (tests/world/lib/java-runtime.mjs). Also writes
// OUT/content-items.tsv ("url<TAB>path below the game root<TAB>sha1<TAB>size"
// for the mods, overlay files and archives) and OUT/mods.txt for the baselines.
// Scale 1: 40 mods of about 60 MB, 1,500 pack files of about 30 MB.
//   node make-content.mjs OUT_DIR BASE_URL SCALE
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { contentOf, sha1, sha256 } from '../../tests/world/lib/bytes.mjs';
import { hostJavaEntries } from '../../tests/world/lib/java-runtime.mjs';
import { kGameVersion, kLoaderVersion } from '../../tests/world/lib/game-mirror.mjs';
import { makeZip } from '../../tests/world/lib/zip.mjs';

const [out, base, scaleText] = process.argv.slice(2);
const scale = Number(scaleText ?? '1');
const root = join(out, 'content');
const items = [];
function put(path, body) {
  const target = join(root, path);
  mkdirSync(dirname(target), { recursive: true });
  writeFileSync(target, body);
  return `${base}/content/${path}`;
}
// Sizes spread log-uniformly between `low` and `high`, the same on every run.
const sized = (i, low, high, count) => Math.round(low * (high / low) ** (((i * 7919) % count) / count));

const modCount = Math.max(2, Math.round(40 * scale));
const mods = [];
for (let i = 0; i < modCount; i += 1) {
  const name = `bench-mod-${String(i).padStart(3, '0')}.jar`;
  const body = contentOf({ size: sized(i, 20000, 6000000, modCount) }, `bench:mod:${i}`);
  const url = put(`mods/${name}`, body);
  mods.push({ name, sha1: sha1(body), size: body.length, url });
  items.push([url, `game/mods/${name}`, sha1(body), body.length]);
}

const overlay = [];
for (let i = 0; i < 10; i += 1) {
  const path = `config/bench/file-${i}.json`;
  const body = Buffer.from(JSON.stringify({ file: i, text: 'x'.repeat(200 * i) }), 'utf8');
  const url = put(`overlay/${path}`, body);
  overlay.push({ path, sha1: sha1(body), size: body.length, url });
  items.push([url, `game/${path}`, sha1(body), body.length]);
}

const packCount = Math.max(10, Math.round(1500 * scale));
const packFiles = [];
for (let i = 0; i < packCount; i += 1) {
  const path = `assets/bench/textures/block/t${String(i).padStart(4, '0')}.png`;
  const body = contentOf({ size: sized(i, 500, 80000, packCount) }, `bench:pack:${i}`);
  put(`blobs/${sha1(body)}`, body);
  packFiles.push({ path, body });
}
const packZip = makeZip(packFiles.map((f) => ({ name: f.path, data: f.body })));
const packUrl = put('pack.zip', packZip);
items.push([packUrl, 'temp/pack.zip', sha1(packZip), packZip.length]);

const runtime = makeZip(hostJavaEntries({ release: '21.0.5+11' }));
const runtimeUrl = put('java/runtime.zip', runtime);
items.push([runtimeUrl, 'temp/jre.zip', sha1(runtime), runtime.length]);

const manifest = {
  schema: 1,
  generatedAt: '2026-12-01T12:00:00Z',
  packVersion: 'bench',
  packHash: 'BE4C11',
  minecraft: { version: kGameVersion },
  fabric: { loader: kLoaderVersion },
  java: { major: 21, release: '21.0.5+11', url: runtimeUrl, sha256: sha256(runtime), size: runtime.length },
  server: { host: '127.0.0.1', port: 25565, vanillaHost: '' },
  publish: { fullZipThreshold: 300 },
  pack: {
    name: 'BenchPack',
    totalSize: packFiles.reduce((sum, f) => sum + f.body.length, 0),
    fileCount: packFiles.length,
    blobBaseUrl: `${base}/content/blobs/`,
    fullZip: { url: packUrl, size: packZip.length },
    files: packFiles.map((f) => ({ path: f.path, sha1: sha1(f.body), size: f.body.length })),
  },
  mods,
  overlay,
};
put('manifest.json', Buffer.from(JSON.stringify(manifest, null, 2), 'utf8'));
writeFileSync(join(out, 'content-items.tsv'), items.map((i) => i.join('\t')).join('\n') + '\n');
writeFileSync(join(out, 'mods.txt'), mods.map((m) => `game/mods/${m.name}`).join('\n') + '\n');
console.log(`content ${mods.length} mods, ${packFiles.length} pack files`);
