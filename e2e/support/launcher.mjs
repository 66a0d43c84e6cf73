// Starts `morvenhald-launcher --serve` in a fresh data folder and headless
// Debian chromium, for the journeys to drive.

import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, symlink } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const TOP = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const LAUNCHER = process.env.MH_LAUNCHER ?? path.join(TOP, 'build', 'dev', 'morvenhald-launcher');
const CHROMIUM = '/usr/bin/chromium';
const OPENER_RECORDER = path.join(TOP, 'tests', 'support', 'opener_recorder.sh');
const SERVING = /^serving (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9A-Za-z_-]+)$/;

// The address `child` (a launcher started with --serve) prints once it serves;
// rejects when it ends first or says nothing within `timeoutMs`. Lines are
// trimmed, as the Windows runtime ends them with CR LF.
export function waitForServingLine(child, timeoutMs, program = LAUNCHER) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(
      () => reject(new Error(`no serving line within ${timeoutMs} ms`)),
      timeoutMs,
    );
    const fail = (why) => {
      clearTimeout(timer);
      reject(new Error(why));
    };
    child.once('error', (error) => fail(`cannot start ${program}: ${error.message}`));
    child.once('exit', (code, signal) => fail(`launcher exited early (${code ?? signal})`));
    lines.on('line', (line) => {
      const m = SERVING.exec(line.trim());
      if (!m) return;
      clearTimeout(timer);
      resolve({
        origin: m[1],
        port: Number(m[2]),
        token: m[3],
        url: line.trim().slice(8),
      });
    });
  });
}

// The launcher with its own data and runtime folders, so no real settings are
// touched and no other running launcher takes the start over. The opener
// recorder stands first on its PATH, so nothing the page opens reaches a real
// browser or file manager; opened() answers what it was handed.
//
// Options: `env` adds variables (the test world's overrides); `home` starts it
// in a folder of an earlier run, which it then leaves in place, so a journey
// can restart the launcher on the same data.
export async function startLauncher({ env: extra = {}, home: kept } = {}) {
  const home = kept ?? (await mkdtemp(path.join(tmpdir(), 'mh-e2e-')));
  const bin = path.join(home, 'bin');
  await mkdir(bin, { recursive: true });
  await symlink(OPENER_RECORDER, path.join(bin, 'xdg-open')).catch((error) => {
    if (error.code !== 'EEXIST') throw error;
  });
  const env = {
    ...process.env,
    ...extra,
    APPDATA: path.join(home, 'data'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_RUNTIME_DIR: home,
    HOME: home,
    PATH: `${bin}:${process.env.PATH ?? '/usr/bin:/bin'}`,
  };
  const child = spawn(LAUNCHER, ['--serve'], {
    env,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let serving;
  try {
    serving = await waitForServingLine(child, 20_000);
  } catch (error) {
    child.kill('SIGKILL');
    if (!kept) await rm(home, { recursive: true, force: true });
    throw error;
  }
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    ...serving,
    host: `127.0.0.1:${serving.port}`,
    home,
    dataFolder: path.join(home, 'data', 'Morvenhald'),
    async opened() {
      const log = await readFile(path.join(bin, 'opened.log'), 'utf8').catch(() => '');
      return log
        .split('\n')
        .filter((line) => line.startsWith('arg '))
        .map((line) => line.slice(4));
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(timer);
      if (!kept) await rm(home, { recursive: true, force: true });
    },
  };
}

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Headless chromium with a profile folder of its own that goes away with it.
export async function startBrowser() {
  const profile = await mkdtemp(path.join(tmpdir(), 'mh-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Records the page's policy violations from before its first script runs.
export async function watchPolicy(page) {
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push({
        directive: e.effectiveDirective,
        blocked: e.blockedURI,
      });
    });
  });
  return () => page.evaluate(() => window.__violations);
}

// A plain HTTP request with full control of the headers (fetch forbids Host).
export function rawRequest({ port, method = 'GET', path: target, headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const request = http.request(
      { host: '127.0.0.1', port, method, path: target, headers, agent: false },
      (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () =>
          resolve({
            status: response.statusCode,
            headers: response.headers,
            body: Buffer.concat(chunks).toString('utf8'),
          }),
        );
      },
    );
    request.on('error', reject);
    request.end(body);
  });
}

// Has a development build emit `event` with `payload` to the page's event
// stream, as the back end would; answers the raw response.
export function emitEvent(launcher, event, payload) {
  return rawRequest({
    port: launcher.port,
    method: 'POST',
    path: `/dev/emit/${encodeURIComponent(event)}`,
    headers: { 'X-MH-Token': launcher.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(payload),
  });
}

// Calls a command the way a scripted client does: token header, JSON body.
export async function command(launcher, name, args = {}) {
  const response = await rawRequest({
    port: launcher.port,
    method: 'POST',
    path: `/ipc/${name}`,
    headers: {
      'X-MH-Token': launcher.token,
      'Content-Type': 'application/json',
    },
    body: JSON.stringify(args),
  });
  return JSON.parse(response.body);
}
