#!/usr/bin/env node
// The launcher's test world: the outside services it talks to, played on
// loopback from one scenario file, with fault injection and request counts.
//
//   node tests/world/main.mjs --scenario FILE [--state DIR] [--write-env FILE] [--stdin]
//                             [--ca-cache DIR]
//
// Prints one JSON line once every peer listens:
//   {"world":"ready","admin":URL,"ca":PEM,"peers":{"content":{"http":URL,"https":URL}},
//    "env":{"MH_MANIFEST_URL":URL,"MH_EXTRA_CA":PEM}}
// --write-env also writes the env map as shell assignments. --stdin ends the
// world when its standard input closes (a test that dies takes it along); it
// also ends on SIGINT, SIGTERM and POST /shutdown on the admin address.
// --ca-cache takes the test CA and server certificate from the day's set in DIR
// (issued there by the first world of the day) instead of issuing them afresh.
//
// Admin (http, loopback): GET /counts, GET /inflight, GET /requests, GET /info,
// PUT /faults (replace the fault plans), POST /reset (counts, plans and what
// the peers recorded).
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';

import { FaultBook } from './lib/faults.mjs';
import { serveHttpPeer } from './lib/http-peer.mjs';
import { makeTestCa } from './lib/tls.mjs';
import { peerModules } from './peers/index.mjs';

const { values: options } = parseArgs({
  options: {
    scenario: { type: 'string' },
    state: { type: 'string' },
    'write-env': { type: 'string' },
    stdin: { type: 'boolean', default: false },
    'ca-cache': { type: 'string' },
  },
});

function fail(text) {
  process.stderr.write(`world: ${text}\n`);
  process.exit(2);
}

if (!options.scenario) fail('--scenario FILE is required');
let scenario;
try {
  scenario = JSON.parse(readFileSync(resolve(options.scenario), 'utf8'));
} catch (error) {
  fail(`cannot read the scenario ${options.scenario}: ${error.message}`);
}

const ownState = !options.state;
const stateDir = options.state ? resolve(options.state) : mkdtempSync(join(tmpdir(), 'mh-world-'));
const servers = [];
const sockets = new Set();

const world = {
  faults: new FaultBook(),
  addresses: {},
  // The started peers; a peer's reset() forgets what it recorded.
  peers: [],
  tls: null,
  log: (text) => process.stderr.write(`world: ${text}\n`),
  track(server) {
    servers.push(server);
    server.on('connection', (socket) => {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
    });
    server.on('secureConnection', (socket) => {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
    });
  },
  // "${content.https}" and the like become the live addresses.
  expand(text) {
    return text.replace(/\$\{([a-z]+)(?:\.([a-z]+))?\}/g, (whole, peer, proto) => {
      const entry = world.addresses[peer];
      if (entry === undefined) return whole;
      return typeof entry === 'string' ? entry : entry[proto ?? 'http'] ?? whole;
    });
  },
  expandDeep(value) {
    if (typeof value === 'string') {
      // A string that is one placeholder of a number (a port) gives the number.
      const whole = /^\$\{([a-z]+)\.([a-z]+)\}$/.exec(value);
      const entry = whole && world.addresses[whole[1]]?.[whole[2]];
      return typeof entry === 'number' ? entry : world.expand(value);
    }
    if (Array.isArray(value)) return value.map((v) => world.expandDeep(v));
    if (value && typeof value === 'object') {
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, world.expandDeep(v)]));
    }
    return value;
  },
};

let info = null;
let ending = false;

function end(code = 0) {
  if (ending) return;
  ending = true;
  for (const socket of sockets) socket.destroy();
  for (const server of servers) server.close();
  if (ownState) rmSync(stateDir, { recursive: true, force: true });
  process.exit(code);
}

function readBody(req) {
  return new Promise((resolveBody, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolveBody(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

async function admin(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const send = (status, value) => {
    const body = JSON.stringify(value);
    res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
    res.end(body);
  };
  const route = `${req.method} ${url.pathname}`;
  if (route === 'GET /info') return send(200, info);
  if (route === 'GET /counts') return send(200, world.faults.countsObject());
  if (route === 'GET /inflight') return send(200, world.faults.inFlightObject());
  if (route === 'GET /requests') {
    const peer = url.searchParams.get('peer');
    return send(200, world.faults.recent.filter((r) => !peer || r.peer === peer));
  }
  if (route === 'PUT /faults') {
    try {
      world.faults.setPlans(JSON.parse(await readBody(req)));
    } catch (error) {
      return send(400, { error: error.message });
    }
    return send(200, { ok: true });
  }
  if (route === 'POST /reset') {
    world.faults.reset();
    for (const peer of world.peers) peer.reset?.();
    return send(200, { ok: true });
  }
  if (route === 'POST /shutdown') {
    send(200, { ok: true });
    setImmediate(() => end(0));
    return undefined;
  }
  return send(404, { error: `no admin route ${route}` });
}

async function start() {
  world.tls = makeTestCa(stateDir, options['ca-cache'] && resolve(options['ca-cache']));
  world.addresses.ca = world.tls.caFile;

  const adminServer = createServer((req, res) => {
    admin(req, res).catch((error) => {
      res.writeHead(500);
      res.end(String(error));
    });
  });
  world.track(adminServer);
  await new Promise((ok, bad) => {
    adminServer.once('error', bad);
    adminServer.listen(scenario.ports?.admin ?? 0, '127.0.0.1', ok);
  });
  world.addresses.admin = `http://127.0.0.1:${adminServer.address().port}`;

  const peers = [];
  for (const [name, section] of Object.entries(scenario.peers ?? {})) {
    const load = peerModules[name];
    if (!load) fail(`unknown peer "${name}" (known: ${Object.keys(peerModules).join(', ')})`);
    const peer = (await load())(section);
    // HTTP peers share the listener code; others (a game server, a chat
    // client's socket) bring their own start(world, ports) → addresses.
    world.addresses[name] = peer.start
      ? await peer.start(world, scenario.ports?.[name])
      : await serveHttpPeer(world, peer, scenario.ports?.[name]);
    peers.push(peer);
  }
  world.peers = peers;

  const env = {};
  for (const peer of peers) Object.assign(env, (await peer.prepare?.(world))?.env);
  env.MH_EXTRA_CA = world.tls.caFile;
  world.faults.setPlans(scenario.faults ?? {});

  info = {
    world: 'ready',
    pid: process.pid,
    admin: world.addresses.admin,
    ca: world.tls.caFile,
    state: stateDir,
    peers: Object.fromEntries(peers.map((p) => [p.name, world.addresses[p.name]])),
    env,
  };
  if (options['write-env']) {
    const quote = (v) => `'${String(v).replaceAll("'", "'\\''")}'`;
    writeFileSync(options['write-env'],
      Object.entries(env).map(([k, v]) => `${k}=${quote(v)}\n`).join(''));
  }
  process.stdout.write(`${JSON.stringify(info)}\n`);
}

process.on('SIGINT', () => end(0));
process.on('SIGTERM', () => end(0));
if (options.stdin) {
  process.stdin.on('end', () => end(0));
  process.stdin.on('error', () => end(0));
  process.stdin.resume();
}

start().catch((error) => {
  world.log(error.stack ?? String(error));
  end(1);
});
