// The peers the world can play, by their scenario section name. Each factory
// takes its section and returns a peer {name, prepare?(world) → {env}} with
// either answer(req, path) (an HTTP peer: served over http and https with fault
// steps and counts) or start(world, ports) → addresses (any other protocol).
// Later peers (site, vendor metadata, catalogue, update host, game server, chat
// client) join this table.
import { createCataloguePeer } from './catalogue.mjs';
import { createContentPeer } from './content.mjs';
// The community site, the game server and the byte-level game server.
import { createGamePeer } from './game.mjs';
import { createRawGamePeer } from './rawgame.mjs';
import { createSitePeer } from './site.mjs';
// The game vendor's and the loader's services.
import { createFabricPeer } from './fabric.mjs';
import { createVendorPeer } from './vendor.mjs';
import { createUpdatePeer } from './update.mjs';
// The vendor's player-profile services and the chat client's local sockets.
import { createChatPeer } from './chat.mjs';
import { createProfilesPeer } from './profiles.mjs';

export const peerFactories = {
  content: createContentPeer,
  catalogue: createCataloguePeer,
  site: createSitePeer,
  game: createGamePeer,
  rawgame: createRawGamePeer,
  vendor: createVendorPeer,
  fabric: createFabricPeer,
  update: createUpdatePeer,
  profiles: createProfilesPeer,
  chat: createChatPeer,
};
