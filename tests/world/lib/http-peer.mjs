// Serves one HTTP peer on loopback over http and https. The peer supplies
// `answer(req, path)` → {status, headers, body: Buffer, gzip?, noContentLength?} or null (404);
// the fault book decides per request whether that answer is given, bent or
// withheld.
import { createServer as createHttpServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { createGzip, gzipSync } from 'node:zlib';
import { storedZerosZip } from './zip.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port ?? 0, '127.0.0.1', () => resolve(server.address().port));
  });
}

function notFound(path) {
  return { status: 404, headers: { 'content-type': 'text/plain' }, body: Buffer.from(`not found: ${path}\n`) };
}

function finalAnswer(answer, req) {
  const headers = { ...answer.headers };
  let body = answer.body;
  const acceptsGzip = /\bgzip\b/.test(req.headers['accept-encoding'] ?? '');
  if (answer.gzip && acceptsGzip) {
    body = gzipSync(body);
    headers['content-encoding'] = 'gzip';
  }
  // Without a length Node sends the body chunked.
  if (!answer.noContentLength) headers['content-length'] = body.length;
  return { status: answer.status, headers, body };
}

// `total` zero bytes (-1: without end), written as the client takes them;
// with `zipName` (and a finite total) wrapped as the one stored entry of a zip.
function streamZeros(req, res, total, gzip, zipName) {
  const frame = zipName !== undefined && total >= 0 ? storedZerosZip(zipName, total) : null;
  const headers = { 'content-type': frame ? 'application/zip' : 'application/octet-stream' };
  if (gzip) headers['content-encoding'] = 'gzip';
  else if (total >= 0) headers['content-length'] = total + (frame ? frame.head.length + frame.tail.length : 0);
  res.writeHead(200, headers);
  const encoder = gzip ? createGzip({ level: 1 }) : null;
  if (encoder) encoder.pipe(res);
  const sink = encoder ?? res;
  if (frame) sink.write(frame.head);
  const chunk = Buffer.alloc(1 << 16);
  let left = total < 0 ? Infinity : total;
  let closed = false;
  req.socket.once('close', () => {
    closed = true;
    encoder?.destroy();
  });
  const pump = () => {
    while (!closed && left > 0) {
      const piece = left >= chunk.length ? chunk : chunk.subarray(0, left);
      left -= piece.length;
      if (!sink.write(piece)) {
        sink.once('drain', pump);
        return;
      }
    }
    if (!closed) sink.end(frame?.tail);
  };
  pump();
}

async function respond(world, peer, req, res) {
  const path = new URL(req.url, 'http://127.0.0.1').pathname;
  const step = world.faults.take(peer.name, req, path);
  // Counted while it waits for its answer to begin: a client cannot have sent
  // the next request in its place before then.
  world.faults.enter(peer.name);
  try {
    if (step?.delayMs) await sleep(step.delayMs);
  } finally {
    world.faults.leave(peer.name);
  }
  if (step?.drop) {
    req.socket.destroy();
    return;
  }
  if (step?.redirect !== undefined) {
    res.writeHead(step.status ?? 302, { location: world.expand(step.redirect), 'content-length': 0 });
    res.end();
    return;
  }
  if (step?.status !== undefined) {
    const body = Buffer.from(step.body ?? `status ${step.status}\n`);
    res.writeHead(step.status, { 'content-type': 'text/plain', 'content-length': body.length, ...step.headers });
    res.end(body);
    return;
  }
  if (step?.stream !== undefined) {
    streamZeros(req, res, step.stream, step.gzip === true, step.zip);
    return;
  }
  const answer = finalAnswer((await peer.answer(req, path)) ?? notFound(path), req);
  if (step?.truncate !== undefined || step?.stall !== undefined) {
    const sent = Math.min(step.truncate ?? step.stall, answer.body.length);
    res.writeHead(answer.status, answer.headers);
    res.flushHeaders();
    res.write(answer.body.subarray(0, sent), () => {
      if (step.truncate !== undefined) {
        req.socket.destroy();
        return;
      }
      const timer = setTimeout(() => req.socket.destroy(), step.stallMs ?? 10 * 60 * 1000);
      req.socket.once('close', () => clearTimeout(timer));
    });
    return;
  }
  if (step?.trickle !== undefined) {
    res.writeHead(answer.status, answer.headers);
    res.flushHeaders();
    let offset = 0;
    const timer = setInterval(() => {
      const piece = answer.body.subarray(offset, offset + step.trickle);
      offset += piece.length;
      if (offset >= answer.body.length) {
        clearInterval(timer);
        res.end(piece);
      } else {
        res.write(piece);
      }
    }, step.everyMs);
    req.socket.once('close', () => clearInterval(timer));
    return;
  }
  res.writeHead(answer.status, answer.headers);
  res.end(req.method === 'HEAD' ? undefined : answer.body);
}

export async function serveHttpPeer(world, peer, ports = {}) {
  const handler = (req, res) => {
    respond(world, peer, req, res).catch((error) => {
      world.log(`${peer.name}: ${error.stack ?? error}`);
      if (!res.headersSent) res.writeHead(500, { 'content-type': 'text/plain' });
      res.end(String(error));
    });
  };
  const plain = createHttpServer(handler);
  const secure = createHttpsServer({ key: world.tls.key, cert: world.tls.cert }, handler);
  for (const server of [plain, secure]) {
    // Stalls are held by the fault steps, not cut by the server's own clocks.
    server.requestTimeout = 0;
    server.headersTimeout = 0;
    server.keepAliveTimeout = 5000;
    world.track(server);
  }
  const httpPort = await listen(plain, ports.http);
  const httpsPort = await listen(secure, ports.https);
  return { http: `http://127.0.0.1:${httpPort}`, https: `https://127.0.0.1:${httpsPort}` };
}
