// A game server written byte by byte, for the server-list ping's edge cases
// that a real server never produces: answers split over many packets, a server
// that never answers, frames larger than any status, connections closed in the
// middle of a frame, broken lengths and texts.
//
// Scenario section "rawgame": {cases: {NAME: case}}. Each case listens on a
// port of its own; its address is "127.0.0.1:PORT" under the case's name.
// A case:
//   answer       the status: a JSON value (sent as its JSON text) or {text}
//                (sent as given); framed as a real server frames it
//   packetId     the packet id written before the text (default 0)
//   trailing     hex bytes sent after the frame
//   bytes        hex bytes sent instead of a framed answer
//   declare      {length, send}: a frame-length VarInt of `length`, then
//                `send` zero bytes (a frame that never completes)
//   pieces       send the bytes this many at a time ...
//   everyMs      ... this far apart (default 5)
//   then         "close" (default) ends the connection once everything is
//                sent; "hold" keeps it open and silent
//   silent       true: accept and never send anything
//   reset        true: accept and reset the connection at once
// Every case waits for the client's handshake and status request (ending in
// the two bytes 01 00) before it answers. The bytes each case received are
// listed at {admin}/received?case=NAME (hex), {admin} being the section's
// address "admin".
import { createServer } from 'node:net';
import { createServer as createHttpServer } from 'node:http';

export function varint(value) {
  const out = [];
  let v = value >>> 0;
  do {
    let byte = v & 0x7f;
    v >>>= 7;
    if (v !== 0) byte |= 0x80;
    out.push(byte);
  } while (v !== 0);
  return Buffer.from(out);
}

export function statusFrame(text, packetId = 0) {
  const body = Buffer.from(text, 'utf8');
  const packet = Buffer.concat([varint(packetId), varint(body.length), body]);
  return Buffer.concat([varint(packet.length), packet]);
}

function bytesOf(plan) {
  if (plan.silent) return Buffer.alloc(0);
  if (typeof plan.bytes === 'string') return Buffer.from(plan.bytes, 'hex');
  if (plan.declare) return Buffer.concat([varint(plan.declare.length), Buffer.alloc(plan.declare.send ?? 0)]);
  const text = typeof plan.answer?.text === 'string' && Object.keys(plan.answer).length === 1
    ? plan.answer.text
    : JSON.stringify(plan.answer ?? {});
  return Buffer.concat([statusFrame(text, plan.packetId ?? 0), Buffer.from(plan.trailing ?? '', 'hex')]);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function play(socket, plan) {
  if (plan.silent) return;
  const bytes = bytesOf(plan);
  const step = plan.pieces ?? bytes.length;
  for (let at = 0; at < bytes.length && !socket.destroyed; at += step) {
    socket.write(bytes.subarray(at, at + step));
    if (plan.pieces) await sleep(plan.everyMs ?? 5);
  }
  if ((plan.then ?? 'close') === 'close' && !socket.destroyed) socket.end();
}

export function createRawGamePeer(section = {}) {
  const received = new Map(); // case -> Buffer of the last connection
  return {
    name: 'rawgame',

    async start(world) {
      const addresses = {};
      for (const [name, plan] of Object.entries(section.cases ?? {})) {
        const server = createServer((socket) => {
          if (plan.reset) {
            socket.resetAndDestroy();
            return;
          }
          // Each piece leaves as a packet of its own.
          socket.setNoDelay(true);
          let got = Buffer.alloc(0);
          let answered = false;
          socket.on('error', () => {});
          socket.on('data', (chunk) => {
            got = Buffer.concat([got, chunk]);
            received.set(name, got);
            // The status request is the frame 01 00 after the handshake.
            if (!answered && got.length >= 4 && got.subarray(-2).equals(Buffer.from([1, 0]))) {
              answered = true;
              play(socket, plan).catch(() => socket.destroy());
            }
          });
        });
        world.track(server);
        await new Promise((resolve, reject) => {
          server.once('error', reject);
          server.listen(0, '127.0.0.1', resolve);
        });
        addresses[name] = `127.0.0.1:${server.address().port}`;
      }
      const admin = createHttpServer((req, res) => {
        const url = new URL(req.url, 'http://127.0.0.1');
        const bytes = received.get(url.searchParams.get('case') ?? '');
        const body = JSON.stringify({ hex: bytes ? bytes.toString('hex') : null });
        res.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
        res.end(body);
      });
      world.track(admin);
      await new Promise((resolve, reject) => {
        admin.once('error', reject);
        admin.listen(0, '127.0.0.1', resolve);
      });
      addresses.admin = `http://127.0.0.1:${admin.address().port}`;
      return addresses;
    },
  };
}
