// The chat client's local IPC: Unix sockets discord-ipc-N in a folder of the
// world's own, carrying frames of an opcode and a length (unsigned 32-bit
// little-endian) followed by JSON text. It answers a handshake with the READY
// dispatch, SET_ACTIVITY with the activity it accepted, a PING with a PONG, and
// records every frame it receives.
//
// Scenario section "chat":
//   sockets   the socket numbers that listen (default [0])
//   plan      how the next connections are answered (also PUT {admin}/plan):
//     handshake  "ready" (default), "close" (end without an answer),
//                "closeFrame" (answer with opcode 2), "silent" (never answer),
//                "drip" (the READY answer one byte at a time)
//     activity   "accept" (default), "acceptNoLogo" (the answer's data lacks
//                assets.large_image), "error" (evt ERROR with data.message),
//                "errorNoMessage", "oversized" (a header announcing 65,537
//                bytes, then those bytes), "largest" (an accepted answer of
//                exactly 65,536 payload bytes), "closeFrame", "close", "silent",
//                "drip" (the accepted answer one byte at a time)
//     message    the ERROR answer's data.message (default "Invalid Client ID")
//     dripMs     the pause between two dripped bytes (default 100)
//
// Each socket number also listens on a loopback TCP port, served alike, for
// programs that cannot reach the sockets (a Windows program under Wine relays
// its named pipes to them).
//
// Addresses: {folder, admin, ports: {N: port}}. Admin (http): GET /connections lists every
// connection, oldest first: [{socket, frames: [{opcode, payload}], ended}]
// (payload as the text received); PUT /plan replaces the plan; POST /reset
// forgets the connections; POST /drop ends every open connection, as a chat
// client that quits does.
import { mkdtempSync, rmSync, writeSync } from 'node:fs';
import { createServer } from 'node:net';
import { createServer as createHttpServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const kMaxPayload = 65536;

export function frame(opcode, payload) {
  const body = Buffer.isBuffer(payload) ? payload : Buffer.from(payload, 'utf8');
  const head = Buffer.alloc(8);
  head.writeUInt32LE(opcode, 0);
  head.writeUInt32LE(body.length, 4);
  return Buffer.concat([head, body]);
}

const readyAnswer = () =>
  JSON.stringify({
    cmd: 'DISPATCH',
    data: {
      v: 1,
      config: { cdn_host: 'cdn.chat.test', api_endpoint: '//chat.test/api', environment: 'production' },
      user: { id: '104729104729104729', username: 'morvenoyuncu', discriminator: '0', global_name: 'Morven Oyuncu', avatar: null, bot: false, flags: 0, premium_type: 0 },
    },
    evt: 'READY',
    nonce: null,
  });

function activityAnswer(request, plan) {
  const nonce = request.nonce ?? null;
  const activity = request.args?.activity ?? {};
  if (plan.activity === 'error' || plan.activity === 'errorNoMessage') {
    const data = plan.activity === 'error' ? { code: 4000, message: plan.message ?? 'Invalid Client ID' } : { code: 4000 };
    return JSON.stringify({ cmd: request.cmd, data, evt: 'ERROR', nonce });
  }
  const data = { ...activity, name: 'Morven Hald', application_id: '1283746501928374650', type: 0 };
  if (activity.assets) {
    data.assets = { ...activity.assets };
    // The chat client answers with the image's own id for a key it knows.
    if (plan.activity === 'acceptNoLogo') delete data.assets.large_image;
    else data.assets.large_image = '1301928374650192837';
  }
  return JSON.stringify({ cmd: request.cmd, data, evt: null, nonce });
}

// An accepted answer padded with spaces to exactly `size` payload bytes.
function paddedAnswer(request, plan, size) {
  const text = activityAnswer(request, { ...plan, activity: 'accept' });
  return `${text}${' '.repeat(size - Buffer.byteLength(text))}`;
}

export function createChatPeer(section = {}) {
  let plan = { handshake: 'ready', activity: 'accept', ...(section.plan ?? {}) };
  const connections = [];
  const open = new Set();
  const servers = [];
  let folder = '';

  // Sends `bytes` one at a time until they are all out or the socket ends.
  // The bytes go straight to the descriptor: a socket.write() into a
  // connection the client has just left fails with EPIPE and tears the socket
  // down before the client's last frame (its close frame) is read, while a
  // failed direct write only ends the drip.
  function drip(socket, bytes) {
    let next = 0;
    const timer = setInterval(() => {
      if (socket.destroyed || next >= bytes.length) {
        clearInterval(timer);
        return;
      }
      try {
        writeSync(socket._handle.fd, bytes, next, 1);
        next += 1;
      } catch (error) {
        if (error.code !== 'EAGAIN') clearInterval(timer);
      }
    }, plan.dripMs ?? 100);
    socket.once('close', () => clearInterval(timer));
  }

  function answerFrame(socket, record, opcode, text) {
    let request = null;
    try {
      request = JSON.parse(text);
    } catch {
      return;
    }
    if (opcode === 3) {
      socket.write(frame(4, text));
      return;
    }
    if (opcode === 2) {
      record.ended = true;
      socket.end();
      return;
    }
    const step = opcode === 0 ? plan.handshake : plan.activity;
    if (step === 'silent') return;
    if (step === 'close') {
      socket.end();
      return;
    }
    if (step === 'closeFrame') {
      socket.write(frame(2, JSON.stringify({ code: 1000, message: 'closed by the chat client' })));
      return;
    }
    if (opcode === 0) {
      if (step === 'drip') drip(socket, frame(1, readyAnswer()));
      else socket.write(frame(1, readyAnswer()));
      return;
    }
    if (request?.cmd !== 'SET_ACTIVITY') {
      socket.write(frame(1, JSON.stringify({ cmd: request?.cmd, data: {}, evt: null, nonce: request?.nonce ?? null })));
      return;
    }
    if (step === 'oversized') {
      socket.write(frame(1, paddedAnswer(request, plan, kMaxPayload + 1)));
      return;
    }
    if (step === 'largest') {
      socket.write(frame(1, paddedAnswer(request, plan, kMaxPayload)));
      return;
    }
    if (step === 'drip') {
      drip(socket, frame(1, activityAnswer(request, { ...plan, activity: 'accept' })));
      return;
    }
    socket.write(frame(1, activityAnswer(request, plan)));
  }

  function serve(number) {
    return createServer({ allowHalfOpen: false }, (socket) => {
      const record = { socket: number, frames: [], ended: false };
      connections.push(record);
      open.add(socket);
      let buffer = Buffer.alloc(0);
      socket.on('data', (chunk) => {
        buffer = Buffer.concat([buffer, chunk]);
        while (buffer.length >= 8) {
          const opcode = buffer.readUInt32LE(0);
          const length = buffer.readUInt32LE(4);
          if (buffer.length < 8 + length) break;
          const text = buffer.subarray(8, 8 + length).toString('utf8');
          buffer = buffer.subarray(8 + length);
          record.frames.push({ opcode, payload: text });
          answerFrame(socket, record, opcode, text);
        }
      });
      socket.on('close', () => {
        open.delete(socket);
        record.ended = true;
      });
      socket.on('error', () => {});
    });
  }

  async function startAdmin(world) {
    const admin = createHttpServer(async (req, res) => {
      const send = (status, value) => {
        const body = JSON.stringify(value);
        res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
        res.end(body);
      };
      const route = `${req.method} ${new URL(req.url, 'http://127.0.0.1').pathname}`;
      if (route === 'GET /connections') return send(200, connections);
      if (route === 'POST /reset') {
        connections.length = 0;
        return send(200, { ok: true });
      }
      if (route === 'POST /drop') {
        for (const socket of open) socket.destroy();
        return send(200, { ok: true });
      }
      if (route === 'PUT /plan') {
        const chunks = [];
        for await (const c of req) chunks.push(c);
        try {
          plan = { handshake: 'ready', activity: 'accept', ...JSON.parse(Buffer.concat(chunks).toString('utf8')) };
        } catch (error) {
          return send(400, { error: error.message });
        }
        return send(200, { ok: true });
      }
      return send(404, { error: `no route ${route}` });
    });
    world.track(admin);
    await new Promise((ok, bad) => {
      admin.once('error', bad);
      admin.listen(0, '127.0.0.1', ok);
    });
    return `http://127.0.0.1:${admin.address().port}`;
  }

  return {
    name: 'chat',

    async start(world) {
      // A short folder of its own: socket paths must fit in 108 bytes.
      folder = mkdtempSync(join(tmpdir(), 'mh-chat-'));
      process.on('exit', () => rmSync(folder, { recursive: true, force: true }));
      const ports = {};
      const listen = async (number, ...where) => {
        const server = serve(number);
        world.track(server);
        servers.push(server);
        await new Promise((ok, bad) => {
          server.once('error', bad);
          server.listen(...where, ok);
        });
        return server;
      };
      for (const number of section.sockets ?? [0]) {
        await listen(number, join(folder, `discord-ipc-${number}`));
        ports[number] = (await listen(number, 0, '127.0.0.1')).address().port;
      }
      return { folder, admin: await startAdmin(world), ports };
    },
  };
}
