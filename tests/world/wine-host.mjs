#!/usr/bin/env node
// Runs a Windows test program under Wine beside a helper on the host that the
// program reaches on loopback, for what a Wine program cannot start itself:
// test worlds (Node) and the host's own commands.
//
//   node tests/world/wine-host.mjs program [arguments...]
//
// The program finds the helper at MH_WINE_HOST (http://127.0.0.1:PORT):
//   POST /worlds {"scenario": PATH, "caCache": DIR}  starts a world; its ready
//        line with "id" added, the CA's paths in the Windows form (Z:/...)
//   DELETE /worlds/ID                                ends that world
//   POST /run {"command": TEXT}                      runs TEXT with sh on the
//        host: {"status": N, "output": STDOUT}
// Paths in requests may be in the Windows form. Every world ends with the
// program, whose exit status the helper exits with.
import { execFile, spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const worlds = new Map();
let nextId = 1;

// Z:\work\x or Z:/work/x is /work/x on the host.
const hostPath = (path) => (/^[zZ]:[\\/]/.test(path) ? path.slice(2).replaceAll('\\', '/') : path);
const windowsPath = (path) => (path.startsWith('/') ? `Z:${path}` : path);

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    request.on('error', reject);
  });
}

function startWorld({ scenario, caCache }) {
  return new Promise((resolve, reject) => {
    const args = [join(here, 'main.mjs'), '--scenario', hostPath(scenario), '--stdin'];
    if (caCache) args.push('--ca-cache', hostPath(caCache));
    const child = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    let line = '';
    const onData = (chunk) => {
      line += chunk.toString('utf8');
      const end = line.indexOf('\n');
      if (end < 0) return;
      child.stdout.off('data', onData);
      child.stdout.resume();
      let info;
      try {
        info = JSON.parse(line.slice(0, end));
      } catch {
        reject(new Error(`unexpected ready line: ${line.slice(0, end)}`));
        return;
      }
      const id = nextId++;
      worlds.set(id, child);
      info.id = id;
      if (typeof info.ca === 'string') info.ca = windowsPath(info.ca);
      if (info.env?.MH_EXTRA_CA) info.env.MH_EXTRA_CA = windowsPath(info.env.MH_EXTRA_CA);
      resolve(info);
    };
    child.stdout.on('data', onData);
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`the world ended with ${code} before it was ready`)));
  });
}

function endWorld(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
    child.on('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.stdin.end();
  });
}

function runOnHost(command) {
  return new Promise((resolve) => {
    execFile('/bin/sh', ['-c', command], { maxBuffer: 64 << 20 }, (error, stdout) => {
      const status = error ? (typeof error.code === 'number' ? error.code : 128) : 0;
      resolve({ status, output: stdout });
    });
  });
}

const server = createServer(async (request, response) => {
  const answer = (status, body) => {
    response.writeHead(status, { 'content-type': 'application/json' });
    response.end(JSON.stringify(body));
  };
  try {
    const url = new URL(request.url, 'http://host');
    if (request.method === 'POST' && url.pathname === '/worlds') {
      return answer(200, await startWorld(JSON.parse(await readBody(request))));
    }
    const ending = url.pathname.match(/^\/worlds\/(\d+)$/);
    if (request.method === 'DELETE' && ending) {
      const child = worlds.get(Number(ending[1]));
      worlds.delete(Number(ending[1]));
      if (child) await endWorld(child);
      return answer(200, {});
    }
    if (request.method === 'POST' && url.pathname === '/run') {
      const { command } = JSON.parse(await readBody(request));
      return answer(200, await runOnHost(command));
    }
    answer(404, { error: `no ${request.method} ${url.pathname}` });
  } catch (error) {
    answer(500, { error: error.message });
  }
});

const [program, ...programArgs] = process.argv.slice(2);
if (!program) {
  process.stderr.write('usage: wine-host.mjs program [arguments...]\n');
  process.exit(2);
}
server.listen(0, '127.0.0.1', () => {
  const env = { ...process.env, MH_WINE_HOST: `http://127.0.0.1:${server.address().port}` };
  const child = spawn(program, programArgs, { stdio: 'inherit', env });
  const finish = async (status) => {
    await Promise.all([...worlds.values()].map(endWorld));
    server.close();
    process.exit(status);
  };
  child.on('error', (error) => {
    process.stderr.write(`wine-host: ${program}: ${error.message}\n`);
    finish(2);
  });
  child.on('exit', (code, signal) => finish(code ?? (signal ? 128 : 1)));
});
