// The community game server's server-list ping, answered by the
// minecraft-protocol library's own server (a real implementation of the
// protocol, not a stand-in).
//
// Scenario section "game":
//   version      the game version the server speaks (default the library's)
//   description  the status description: a text, or a chat object with
//                text/extra chains
//   online, max  the player counts it reports
//   status       fields laid over the whole status answer (for odd answers)
//
// Its addresses are {"address": "127.0.0.1:PORT", "port": PORT}; a manifest
// names the port as "${game.port}".
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

export function createGamePeer(section = {}) {
  let server = null;
  return {
    name: 'game',

    async start(world, ports = {}) {
      const { createServer } = require('minecraft-protocol');
      server = createServer({
        host: '127.0.0.1',
        port: ports?.port ?? 0,
        'online-mode': false,
        version: section.version,
        motd: typeof section.description === 'string' ? section.description : 'Morven Hald',
        maxPlayers: section.max ?? 100,
        hideErrors: true,
        beforePing: (response) => {
          if (section.description !== undefined) response.description = section.description;
          response.players.online = section.online ?? 0;
          response.players.max = section.max ?? 100;
          return { ...response, ...(section.status ?? {}) };
        },
      });
      await new Promise((resolve, reject) => {
        server.once('listening', resolve);
        server.once('error', reject);
      });
      world.track(server.socketServer);
      const { port } = server.socketServer.address();
      return { address: `127.0.0.1:${port}`, port };
    },
  };
}
