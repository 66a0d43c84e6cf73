// The loader's metadata service: the real 0.16.10 profile for 1.21.4 with its
// Maven libraries served as generated stand-ins (see lib/game-mirror.mjs).
//
// Scenario section "fabric": urlScheme ("https" default, or "http"),
// maxFileSize, seed, standInGame (the stand-in game as the loader's jar).
import { fabricMirror } from '../lib/game-mirror.mjs';

export function createFabricPeer(section = {}) {
  let files = new Map();
  return {
    name: 'fabric',
    protocols: ['http', 'https'],

    prepare(world) {
      const base = world.addresses.fabric[section.urlScheme ?? 'https'];
      files = fabricMirror(base, section).files;
      return { env: { MH_FABRIC_URL: base } };
    },

    answer(req, path) {
      const body = files.get(path);
      if (!body || (req.method !== 'GET' && req.method !== 'HEAD')) return null;
      const type = path.endsWith('/json') ? 'application/json' : 'application/java-archive';
      return { status: 200, headers: { 'content-type': type }, body };
    },
  };
}
