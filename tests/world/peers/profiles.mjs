// The game vendor's player-profile services on one host: the name lookup
// (/users/profiles/minecraft/{name}), the session profile with its base64
// texture property (/session/minecraft/profile/{id}), the skin images
// (/texture/{hash}) and the skin template (/SkinTemplates/steve.png).
//
// Scenario section "profiles":
//   players   [{name, id?, slim?, color?: [r, g, b], metadata?: false, padTo?}]
//             id: 32 hex digits (made from the name otherwise); slim: the
//             skin's model is "slim"; metadata false: the skin has none;
//             padTo: the image is padded with zero bytes to this size.
//             Names are matched ignoring letter case, as the vendor does.
//   unknown   the status for a name nobody has: 204 (default) or 404
//   urlScheme the scheme of the skin addresses: "https" (default) or "http"
//
// The env map points MH_PROFILE_URL, MH_SESSION_URL and MH_SKIN_TEMPLATE_URL
// at the https base. Exported helpers let tests build the same answers.
import { createHash } from 'node:crypto';
import { makeSkin } from '../lib/png.mjs';

export const templateSkin = makeSkin([150, 120, 90]);

export function profileId(name) {
  return createHash('md5').update(`OfflinePlayer:${name}`).digest('hex');
}

export function texturesValue({ id, name, url, slim, metadata = true }) {
  const skin = { url };
  if (metadata && slim) skin.metadata = { model: 'slim' };
  const textures = { timestamp: 1765800000000, profileId: id, profileName: name, textures: { SKIN: skin } };
  return Buffer.from(JSON.stringify(textures), 'utf8').toString('base64');
}

function json(status, value) {
  return { status, headers: { 'content-type': 'application/json' }, body: Buffer.from(JSON.stringify(value), 'utf8') };
}

export function createProfilesPeer(section = {}) {
  const players = (section.players ?? []).map((p) => ({ ...p, id: p.id ?? profileId(p.name) }));
  const images = new Map(); // hash -> png
  let base = '';

  for (const player of players) {
    let image = makeSkin(player.color ?? [70, 110, 170]);
    if (player.padTo > image.length) image = Buffer.concat([image, Buffer.alloc(player.padTo - image.length)]);
    player.hash = createHash('sha256').update(image).digest('hex');
    images.set(player.hash, image);
  }

  const lookup = (name) => players.find((p) => p.name.toLowerCase() === decodeURIComponent(name).toLowerCase());

  return {
    name: 'profiles',
    protocols: ['http', 'https'],

    prepare(world) {
      base = world.addresses.profiles.https;
      const skins = world.addresses.profiles[section.urlScheme ?? 'https'];
      for (const player of players) player.url = `${skins}/texture/${player.hash}`;
      return { env: { MH_PROFILE_URL: base, MH_SESSION_URL: base, MH_SKIN_TEMPLATE_URL: base } };
    },

    answer(req, path) {
      if (req.method !== 'GET') return null;
      const byName = path.match(/^\/users\/profiles\/minecraft\/([^/]+)$/);
      if (byName) {
        const player = lookup(byName[1]);
        if (!player) {
          const status = section.unknown ?? 204;
          return status === 204 ? { status, headers: {}, body: Buffer.alloc(0) } : json(status, { path, errorMessage: `Couldn't find any profile with name ${byName[1]}` });
        }
        return json(200, { id: player.id, name: player.name });
      }
      const bySession = path.match(/^\/session\/minecraft\/profile\/([0-9a-fA-F]+)$/);
      if (bySession) {
        const player = players.find((p) => p.id === bySession[1].toLowerCase());
        if (!player) return { status: 204, headers: {}, body: Buffer.alloc(0) };
        const value = texturesValue({ id: player.id, name: player.name, url: player.url, slim: player.slim, metadata: player.metadata !== false });
        return json(200, { id: player.id, name: player.name, properties: [{ name: 'textures', value }], profileActions: [] });
      }
      const byHash = path.match(/^\/texture\/([0-9a-f]+)$/);
      if (byHash && images.has(byHash[1])) {
        return { status: 200, headers: { 'content-type': 'image/png' }, body: images.get(byHash[1]) };
      }
      if (path === '/SkinTemplates/steve.png') {
        return { status: 200, headers: { 'content-type': 'image/png' }, body: templateSkin };
      }
      return null;
    },
  };
}
