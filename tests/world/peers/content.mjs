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
//   java           {major, release, host: true} → the machine's JDK behind a
//                  bin/java script (lib/java-runtime.mjs; with MH_WORLD_WINDOWS_JAVA
//                  set, that Windows program as bin/javaw.exe); or {major, release,
//                  files: {path: content}} → a zip archive of those files;
//                  noDigest: true publishes no sha256
//   variants       {manifestPath: section}: further manifests, each built from
//                  this section with the variant's keys laid over it (whole
//                  keys: java, mods, overlay, pack, manifest, manifestPatch);
//                  its own files are served below /v/{n}/ so two variants never
//                  share an address with different bytes
//   a pack file may carry "manifestSha1": "upper" to publish its digest in upper case
//   mods           [{name, ...content}]
//   overlay        [{path, ...content}]
//   pack           {name, files: [{path, ...content}]}
//   manifestPatch  fields laid over the finished manifest (for deliberate faults)
//   manifestText   served verbatim instead of the built manifest
//   files          {path: content}: further documents
// A content is {text}, {base64}, {json} or {size[, seed][, fill]}; add
// "gzip": true to send it gzip-encoded to clients that accept it.
import { contentOf, sha1, sha256 } from '../lib/bytes.mjs';
import { hostJavaEntries } from '../lib/java-runtime.mjs';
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

  // One manifest from `part`, its files below `prefix` on the content host.
  function build(world, part, manifestPath, prefix) {
    const base = world.addresses.content[part.urlScheme ?? 'https'];
    const manifest = { ...(world.expandDeep(part.manifest ?? {})) };

    if (part.java) {
      const entries = part.java.host
        ? hostJavaEntries({ release: part.java.release })
        : Object.entries(part.java.files ?? {}).map(([name, entry]) => ({
          name, data: contentOf(entry, `java/${name}`), mode: entry.mode ?? 0o644,
        }));
      const archive = makeZip(entries);
      put(`${prefix}/pack/java/runtime.zip`, archive, 'application/zip');
      manifest.java = {
        major: part.java.major ?? 21,
        release: part.java.release ?? '',
        url: `${base}${prefix}/pack/java/runtime.zip`,
        sha256: part.java.noDigest ? '' : sha256(archive),
        size: archive.length,
      };
    }

    if (part.mods) {
      manifest.mods = part.mods.map((mod) => {
        const body = contentOf(mod, `mods/${mod.name}`);
        const path = `${prefix}/pack/mods/${encodePath(mod.name)}`;
        put(path, body, 'application/java-archive', mod.gzip);
        return { name: mod.name, sha1: sha1(body), size: body.length, url: `${base}${path}` };
      });
    }

    if (part.overlay) {
      manifest.overlay = part.overlay.map((file) => {
        const body = contentOf(file, `overlay/${file.path}`);
        const path = `${prefix}/pack/overlay/${encodePath(file.path)}`;
        put(path, body, 'application/octet-stream', file.gzip);
        return { path: file.path, sha1: sha1(body), size: body.length, url: `${base}${path}` };
      });
    }

    if (part.pack) {
      const packFiles = (part.pack.files ?? []).map((file) => {
        const body = contentOf(file, `pack/${file.path}`);
        const digest = file.manifestSha1 === 'upper' ? sha1(body).toUpperCase() : sha1(body);
        return { path: file.path, body, gzip: file.gzip, digest };
      });
      for (const file of packFiles) put(`${prefix}/pack/blobs/${file.digest}`, file.body, 'application/octet-stream', file.gzip);
      const archive = makeZip(packFiles.map((f) => ({ name: f.path, data: f.body })));
      put(`${prefix}/pack/pack.zip`, archive, 'application/zip');
      manifest.pack = {
        name: part.pack.name ?? 'MorvenhaldPack',
        totalSize: packFiles.reduce((sum, f) => sum + f.body.length, 0),
        fileCount: packFiles.length,
        blobBaseUrl: `${base}${prefix}/pack/blobs/`,
        fullZip: { url: `${base}${prefix}/pack/pack.zip`, size: archive.length },
        files: packFiles.map((f) => ({ path: f.path, sha1: f.digest, size: f.body.length })),
      };
    }

    Object.assign(manifest, world.expandDeep(part.manifestPatch ?? {}));
    const manifestBody = typeof part.manifestText === 'string'
      ? Buffer.from(world.expand(part.manifestText), 'utf8')
      : Buffer.from(JSON.stringify(ordered(manifest), null, 2), 'utf8');
    put(manifestPath, manifestBody, 'application/json');
    return `${base}${manifestPath}`;
  }

  return {
    name: 'content',
    protocols: ['http', 'https'],

    prepare(world) {
      const manifestPath = section.manifestPath ?? '/pack/manifest.json';
      const manifestUrl = build(world, section, manifestPath, '');
      Object.entries(section.variants ?? {}).forEach(([path, variant], n) => {
        build(world, { ...section, ...variant }, path, `/v/${n}`);
      });

      for (const [path, entry] of Object.entries(section.files ?? {})) {
        const body = entry.text !== undefined ? Buffer.from(world.expand(entry.text), 'utf8') : contentOf(entry, path);
        put(path, body, entry.type ?? 'application/octet-stream', entry.gzip);
      }

      return { manifestUrl, env: { MH_MANIFEST_URL: manifestUrl } };
    },

    answer(req, path) {
      const file = files.get(path);
      if (!file || (req.method !== 'GET' && req.method !== 'HEAD')) return null;
      return { status: 200, headers: { 'content-type': file.type }, body: file.body, gzip: file.gzip };
    },
  };
}
