// The development server's link to a running `morvenhald-launcher --serve`:
// the page's calls, events, local files and window operations go to that shell
// with its token added, so the page reloads hot against the real back end.
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { Plugin, ProxyOptions } from 'vite';

export interface ServeShell {
  origin: string; // http://127.0.0.1:PORT
  token: string;
}

// The paths the shell serves to the page, besides the page itself.
export const SHELL_PATHS = ['/ipc/', '/events', '/asset/', '/shell/'] as const;

// Reads the address the shell prints ("serving http://127.0.0.1:PORT/?token=T").
export function parseServeUrl(text: string): ServeShell {
  let url: URL;
  try {
    url = new URL(text.trim().replace(/^serving\s+/, ''));
  } catch {
    throw new Error(`MH_SERVE_URL is not an address: ${text}`);
  }
  const token = url.searchParams.get('token');
  if (url.protocol !== 'http:' || !token) {
    throw new Error(`MH_SERVE_URL needs the shell's http address with its token: ${text}`);
  }
  return { origin: url.origin, token };
}

export function isShellPath(path: string): boolean {
  return SHELL_PATHS.some(
    (prefix) => path === prefix.replace(/\/$/, '') || path.startsWith(prefix),
  );
}

// The proxy adds the token, so it must only carry the development page's own
// requests: a request another site starts (a form post, an image, a fetch from
// another origin) is refused here, as the shell refuses it for its cookie.
export function refusesRequest(headers: IncomingMessage['headers']): boolean {
  const site = headers['sec-fetch-site'];
  if (site !== undefined && site !== 'same-origin' && site !== 'none') return true;
  const origin = headers.origin;
  return origin !== undefined && origin !== `http://${headers.host}`;
}

export function shellProxy(shell: ServeShell): Record<string, ProxyOptions> {
  const options: ProxyOptions = {
    target: shell.origin,
    // The shell checks Host exactly and takes an absent Origin as its own page.
    changeOrigin: true,
    headers: { 'X-MH-Token': shell.token },
    configure: (proxy) => {
      proxy.on('proxyReq', (request) => {
        request.removeHeader('origin');
        request.removeHeader('cookie');
      });
    },
  };
  return Object.fromEntries(SHELL_PATHS.map((path) => [path, options]));
}

export function shellGuard(shell: ServeShell | undefined): Plugin {
  return {
    name: 'mh-shell-guard',
    apply: 'serve',
    configureServer(server) {
      server.config.logger.info(
        shell
          ? `  shell: ${SHELL_PATHS.join(', ')} go to ${shell.origin}`
          : '  shell: MH_SERVE_URL is not set, so the page gets no answers',
      );
      // Added before Vite's own middlewares, so it runs ahead of the proxy.
      server.middlewares.use((req: IncomingMessage, res: ServerResponse, next: () => void) => {
        const path = (req.url ?? '/').split('?')[0];
        if (!isShellPath(path) || !refusesRequest(req.headers)) return next();
        res.statusCode = 403;
        res.setHeader('Content-Type', 'text/plain; charset=utf-8');
        res.end('forbidden');
      });
    },
  };
}
