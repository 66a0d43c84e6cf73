/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';
import { parseServeUrl, shellGuard, shellProxy } from './dev/serve_proxy.ts';

// fontsource names its files "<family>-<subset>-<weight>-normal.woff2"; the
// built page calls them "<short family>-<weight>-<subset>-<hash>.woff2".
const FONT_FILE = /^(cinzel|alegreya-sans)-(latin(?:-ext)?)-(\d{3})-normal\.woff2$/;
const SHORT_FAMILY: Record<string, string> = { cinzel: 'cinzel', 'alegreya-sans': 'alegreya' };

function builtAssetStem(original: string): string {
  const font = FONT_FILE.exec(original);
  if (font) return `${SHORT_FAMILY[font[1]]}-${font[3]}-${font[2]}`;
  return original.replace(/\.[^.]+$/, '');
}

// `npm run dev` talks to the shell MH_SERVE_URL names (the line
// `morvenhald-launcher --serve` prints); without it the page gets no answers.
const serveUrl = process.env.MH_SERVE_URL;
const shell = serveUrl ? parseServeUrl(serveUrl) : undefined;

// The community domain the sign-in screen names; CMake passes the installation
// setting of the same name.
const webDomain = process.env.MH_WEB_DOMAIN || 'morvenhald.com';

export default defineConfig({
  plugins: [preact(), shellGuard(shell)],
  define: { __MH_WEB_DOMAIN__: JSON.stringify(webDomain) },
  base: '/',
  server: {
    host: '127.0.0.1',
    proxy: shell ? shellProxy(shell) : undefined,
  },
  build: {
    // CMake passes --outDir into its build tree; MH_UI_OUT_DIR does the same.
    outDir: process.env.MH_UI_OUT_DIR ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: (info) =>
          `assets/${builtAssetStem(info.names[0] ?? 'asset')}-[hash][extname]`,
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}', 'dev/**/*.test.ts'],
    // The records' shapes are checked by the compiler in *.test-d.ts.
    typecheck: { enabled: true, include: ['src/**/*.test-d.ts'] },
  },
});
