// The game vendor's version-metadata, library and asset services: the real
// version list and 1.21.4 description with generated stand-ins behind them (see
// lib/game-mirror.mjs).
//
// Scenario section "vendor": urlScheme ("https" default, or "http") and the
// mirror's options: maxFileSize, assetCount, maxAssetSize, seed.
import { vendorMirror } from '../lib/game-mirror.mjs';

export function createVendorPeer(section = {}) {
  let files = new Map();
  return {
    name: 'vendor',
    protocols: ['http', 'https'],

    prepare(world) {
      const base = world.addresses.vendor[section.urlScheme ?? 'https'];
      const mirror = vendorMirror(base, section);
      files = mirror.files;
      return { env: { MH_META_URL: base, MH_ASSETS_URL: mirror.assetsBase } };
    },

    answer(req, path) {
      const body = files.get(path);
      if (!body || (req.method !== 'GET' && req.method !== 'HEAD')) return null;
      const type = path.endsWith('.json') ? 'application/json' : 'application/octet-stream';
      return { status: 200, headers: { 'content-type': type }, body };
    },
  };
}
