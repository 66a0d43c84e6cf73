// The community content host: the pack manifest and every file it names (server
// mods, overlay files, the resource pack's files by digest and as one archive,
// the Java runtime archive), plus any extra documents a scenario lists.
//
// Scenario section "content":
//   manifestPath   where the manifest is served (default /pack/manifest.json)
//   urlScheme      "https" (default) or "http": the listener the manifest's URLs name
//   manifest       the manifest's own fields (schema, packVersion, packHash,
//                  minecraft, fabric, server, site, publish, ...); java, pack,
//                  mods and overlay are filled in from the sections below
//   java           {major, release, files: {path: content}} → a zip archive
//   mods           [{name, ...content}]
//   overlay        [{path, ...content}]
//   pack           {name, files: [{path, ...content}]}
//   manifestPatch  fields laid over the finished manifest (for deliberate faults)
//   manifestText   served verbatim instead of the built manifest
//   files          {path: content}: further documents
// A content is {text}, {base64}, {json} or {size[, seed][, fill]}; add
// "gzip": true to send it gzip-encoded to clients that accept it.
import { contentOf, sha1, sha256 } from '../lib/bytes.mjs';
import { makeZip } from '../lib/zip.mjs';

const kManifestOrder = ['schema', 'generatedAt', 'packVersion', 'packHash', 'minecraft', 'fabric',
  'java', 'server', 'site', 'publish', 'pack', 'mods', 'overlay'];

const encodePath = (path) => path.split('/').map(encodeURIComponent).join('/');

function ordered(manifest) {
  const out = {};
  for (const key of kManifestOrder) if (manifest[key] !== undefined) out[key] = manifest[key];
  for (const [key, value] of Object.entries(manifest)) if (!(key in out)) out[key] = value;
  return out;
}

export function createContentPeer(section = {}) {
  const files = new Map(); // path -> {body, type, gzip}
  const put = (path, body, type = 'application/octet-stream', gzip = false) =>
    files.set(path, { body, type, gzip });

  return {
    name: 'content',
    protocols: ['http', 'https'],

    prepare(world) {
      const base = world.addresses.content[section.urlScheme ?? 'https'];
      const manifestPath = section.manifestPath ?? '/pack/manifest.json';
      const manifest = { ...(world.expandDeep(section.manifest ?? {})) };

      if (section.java) {
        const entries = Object.entries(section.java.files ?? {}).map(([name, entry]) => ({
          name, data: contentOf(entry, `java/${name}`), mode: entry.mode ?? 0o644,
        }));
        const archive = makeZip(entries);
        put('/pack/java/runtime.zip', archive, 'application/zip');
        manifest.java = {
          major: section.java.major ?? 21,
          release: section.java.release ?? '',
          url: `${base}/pack/java/runtime.zip`,
          sha256: sha256(archive),
          size: archive.length,
        };
      }

      if (section.mods) {
        manifest.mods = section.mods.map((mod) => {
          const body = contentOf(mod, `mods/${mod.name}`);
          const path = `/pack/mods/${encodePath(mod.name)}`;
          put(path, body, 'application/java-archive', mod.gzip);
          return { name: mod.name, sha1: sha1(body), size: body.length, url: `${base}${path}` };
        });
      }

      if (section.overlay) {
        manifest.overlay = section.overlay.map((file) => {
          const body = contentOf(file, `overlay/${file.path}`);
          const path = `/pack/overlay/${encodePath(file.path)}`;
          put(path, body, 'application/octet-stream', file.gzip);
          return { path: file.path, sha1: sha1(body), size: body.length, url: `${base}${path}` };
        });
      }

      if (section.pack) {
        const packFiles = (section.pack.files ?? []).map((file) => ({
          path: file.path, body: contentOf(file, `pack/${file.path}`), gzip: file.gzip,
        }));
        for (const file of packFiles) put(`/pack/blobs/${sha1(file.body)}`, file.body, 'application/octet-stream', file.gzip);
        const archive = makeZip(packFiles.map((f) => ({ name: f.path, data: f.body })));
        put('/pack/pack.zip', archive, 'application/zip');
        manifest.pack = {
          name: section.pack.name ?? 'MorvenhaldPack',
          totalSize: packFiles.reduce((sum, f) => sum + f.body.length, 0),
          fileCount: packFiles.length,
          blobBaseUrl: `${base}/pack/blobs/`,
          fullZip: { url: `${base}/pack/pack.zip`, size: archive.length },
          files: packFiles.map((f) => ({ path: f.path, sha1: sha1(f.body), size: f.body.length })),
        };
      }

      Object.assign(manifest, world.expandDeep(section.manifestPatch ?? {}));
      const manifestBody = typeof section.manifestText === 'string'
        ? Buffer.from(world.expand(section.manifestText), 'utf8')
        : Buffer.from(JSON.stringify(ordered(manifest), null, 2), 'utf8');
      put(manifestPath, manifestBody, 'application/json');

      for (const [path, entry] of Object.entries(section.files ?? {})) {
        const body = entry.text !== undefined ? Buffer.from(world.expand(entry.text), 'utf8') : contentOf(entry, path);
        put(path, body, entry.type ?? 'application/octet-stream', entry.gzip);
      }

      return { manifestUrl: `${base}${manifestPath}`, env: { MH_MANIFEST_URL: `${base}${manifestPath}` } };
    },

    answer(req, path) {
      const file = files.get(path);
      if (!file || (req.method !== 'GET' && req.method !== 'HEAD')) return null;
      return { status: 200, headers: { 'content-type': file.type }, body: file.body, gzip: file.gzip };
    },
  };
}
