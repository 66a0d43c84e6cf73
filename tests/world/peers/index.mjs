// The peers the world can play, by their scenario section name. Each factory
// takes its section and returns a peer {name, prepare?(world) → {env}} with
// either answer(req, path) (an HTTP peer: served over http and https with fault
// steps and counts) or start(world, ports) → addresses (any other protocol).
// A world loads only the peers its scenario names: the game server's protocol
// library alone takes a good part of a start-up.
export const peerModules = {
  content: async () => (await import('./content.mjs')).createContentPeer,
  catalogue: async () => (await import('./catalogue.mjs')).createCataloguePeer,
  // The community site, the game server and the byte-level game server.
  site: async () => (await import('./site.mjs')).createSitePeer,
  game: async () => (await import('./game.mjs')).createGamePeer,
  rawgame: async () => (await import('./rawgame.mjs')).createRawGamePeer,
  // The game vendor's and the loader's services.
  vendor: async () => (await import('./vendor.mjs')).createVendorPeer,
  fabric: async () => (await import('./fabric.mjs')).createFabricPeer,
  update: async () => (await import('./update.mjs')).createUpdatePeer,
  // The vendor's player-profile services and the chat client's local sockets.
  profiles: async () => (await import('./profiles.mjs')).createProfilesPeer,
  chat: async () => (await import('./chat.mjs')).createChatPeer,
};
