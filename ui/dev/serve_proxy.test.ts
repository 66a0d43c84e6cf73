// @vitest-environment node
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type ViteDevServer } from 'vite';
import { isShellPath, parseServeUrl, refusesRequest, shellGuard, shellProxy } from './serve_proxy';

describe('parseServeUrl', () => {
  it.each([
    ['http://127.0.0.1:4321/?token=ab_C-9', 'http://127.0.0.1:4321', 'ab_C-9'],
    ['serving http://127.0.0.1:80/?token=t\n', 'http://127.0.0.1', 't'],
  ])('reads the shell and its token from %j', (text, origin, token) => {
    expect(parseServeUrl(text)).toEqual({ origin, token });
  });

  it.each([
    ['http://127.0.0.1:4321/', /with its token/],
    ['https://127.0.0.1:4321/?token=t', /with its token/],
    ['127.0.0.1:4321', /with its token|not an address/],
    ['', /not an address/],
  ])('refuses %j', (text, message) => {
    expect(() => parseServeUrl(text)).toThrow(message);
  });
});

describe('isShellPath', () => {
  it.each([
    ['/ipc/app_version', true],
    ['/events', true],
    ['/asset/%2Fg%2Fa.png', true],
    ['/shell/window/minimize', true],
    ['/', false],
    ['/src/main.tsx', false],
    ['/ipcx', false],
  ])('%s: %s', (path, shell) => {
    expect(isShellPath(path)).toBe(shell);
  });
});

describe('refusesRequest', () => {
  const host = '127.0.0.1:5173';
  it.each([
    [{ host }, false],
    [{ host, origin: 'http://127.0.0.1:5173', 'sec-fetch-site': 'same-origin' }, false],
    [{ host, 'sec-fetch-site': 'none' }, false],
    [{ host, origin: 'http://evil.example' }, true],
    [{ host, origin: 'http://localhost:5173' }, true],
    [{ host, origin: 'null' }, true],
    [{ host, 'sec-fetch-site': 'cross-site' }, true],
    [{ host, 'sec-fetch-site': 'same-site' }, true],
  ])('%j: %s', (headers, refused) => {
    expect(refusesRequest(headers)).toBe(refused);
  });
});

// A stand-in for the shell that records what reaches it.
function recordingShell() {
  const seen: { method?: string; url?: string; headers: http.IncomingHttpHeaders }[] = [];
  const server = http.createServer((req, res) => {
    seen.push({ method: req.method, url: req.url, headers: req.headers });
    res.setHeader('Content-Type', 'application/json');
    res.end('{"ok":"0.4.9"}');
  });
  return { server, seen };
}

const listening = (server: http.Server) =>
  new Promise<number>((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve((server.address() as AddressInfo).port)),
  );

function request(port: number, path: string, headers: Record<string, string>, method = 'POST') {
  return new Promise<{ status: number; body: string }>((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path, method, headers }, (res) => {
      let body = '';
      res.on('data', (chunk) => (body += chunk));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, body }));
    });
    req.on('error', reject);
    req.end('{}');
  });
}

describe('the development server in front of a shell', () => {
  const shell = recordingShell();
  let shellPort = 0;
  let dev: ViteDevServer;
  let devPort = 0;

  beforeAll(async () => {
    shellPort = await listening(shell.server);
    const target = parseServeUrl(`http://127.0.0.1:${shellPort}/?token=geheim`);
    dev = await createServer({
      configFile: false,
      root: __dirname,
      logLevel: 'silent',
      plugins: [shellGuard(target)],
      server: { host: '127.0.0.1', port: 0, proxy: shellProxy(target), hmr: false, ws: false },
    });
    await dev.listen();
    devPort = (dev.httpServer!.address() as AddressInfo).port;
  });

  afterAll(async () => {
    await dev?.close();
    await new Promise((resolve) => shell.server.close(resolve));
  });

  it('passes the page own call on with the token, the shell Host and no Origin', async () => {
    const answer = await request(devPort, '/ipc/app_version', {
      Origin: `http://127.0.0.1:${devPort}`,
      'Sec-Fetch-Site': 'same-origin',
      Cookie: 'other=1',
    });
    expect(answer).toEqual({ status: 200, body: '{"ok":"0.4.9"}' });
    const last = shell.seen.at(-1)!;
    expect(last.url).toBe('/ipc/app_version');
    expect(last.headers['x-mh-token']).toBe('geheim');
    expect(last.headers.host).toBe(`127.0.0.1:${shellPort}`);
    expect(last.headers.origin).toBeUndefined();
    expect(last.headers.cookie).toBeUndefined();
  });

  it.each([
    ['/ipc/save_settings', { Origin: 'http://evil.example' }, 'POST'],
    ['/shell/window/close', { Origin: 'http://localhost:8080' }, 'POST'],
    ['/asset/%2Fetc%2Fpasswd', { 'Sec-Fetch-Site': 'cross-site' }, 'GET'],
    ['/events', { 'Sec-Fetch-Site': 'same-site' }, 'GET'],
    // A name rebound to loopback: its own origin, but a Host the server does not answer.
    ['/ipc/app_version', { Host: 'evil.example', Origin: 'http://evil.example' }, 'POST'],
  ])(
    'refuses %s started by another site, and the shell never sees it',
    async (path, headers, method) => {
      const before = shell.seen.length;
      const answer = await request(devPort, path, headers, method);
      expect(answer.status).toBe(403);
      expect(shell.seen.length).toBe(before);
    },
  );
});
