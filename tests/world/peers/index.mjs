// The peers the world can play, by their scenario section name. Each factory
// takes its section and returns a peer: {name, protocols, prepare(world),
// answer(req, path)} for HTTP peers. Later peers (site, vendor metadata,
// catalogue, update host, game server, chat client) join this table.
import { createContentPeer } from './content.mjs';

export const peerFactories = {
  content: createContentPeer,
};
