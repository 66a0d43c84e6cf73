// A stand-in for the bridge whose every call waits until the test answers it,
// so a test decides the order answers arrive in, as the shell would.
import { vi } from 'vitest';

interface Pending {
  name: string;
  args: unknown[];
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

export function makeFakeBridge() {
  const sent: Pending[] = [];
  const log: string[] = [];
  const handlers = new Map<string, (payload?: unknown) => void>();
  const cancelled: string[] = [];
  const subscriptions: { event: string; stand: () => void }[] = [];
  let holdSubscriptions = false;

  const call =
    (name: string) =>
    (...args: unknown[]) =>
      new Promise((resolve, reject) => {
        log.push(name);
        sent.push({ name, args, resolve, reject });
      });

  const names = [
    'systemInfo',
    'appVersion',
    'memoryUsage',
    'loadSettings',
    'saveSettings',
    'validateUsername',
    'checkStatus',
    'play',
    'openGameFolder',
    'openLink',
    'isGameRunning',
    'news',
    'profile',
    'playerSkin',
    'modSearch',
    'modsInstalled',
    'modInstall',
    'modRemove',
    'discordState',
    'serverStatus',
    'screenshots',
    'gameLog',
    'openPath',
    'checkUpdate',
    'installUpdate',
    'accountStatus',
    'login',
    'logout',
  ];
  const api = Object.fromEntries(names.map((name) => [name, vi.fn(call(name))]));

  const subscribe = (event: string) => (handler: (payload?: unknown) => void) =>
    new Promise<() => void>((resolve) => {
      const stand = () => {
        handlers.set(event, handler);
        resolve(() => {
          cancelled.push(event);
          handlers.delete(event);
        });
      };
      if (holdSubscriptions) subscriptions.push({ event, stand });
      else stand();
    });

  const windowOps: string[] = [];
  const op = (name: string) =>
    vi.fn(() => {
      windowOps.push(name);
      return Promise.resolve();
    });

  return {
    module: {
      api,
      onProgress: vi.fn(subscribe('mh://progress')),
      onGameClosed: vi.fn(subscribe('mh://game-closed')),
      onUpdateProgress: vi.fn(subscribe('mh://update-progress')),
      pageWindow: { minimize: op('minimize'), close: op('close'), beginMove: op('start_dragging') },
      assetUrl: (path: string) => `/asset/${encodeURIComponent(path)}`,
    },
    windowOps,
    cancelled,
    // Subscriptions made from now on stand only when standNext() says so.
    holdSubscriptions() {
      holdSubscriptions = true;
    },
    standNext() {
      subscriptions.shift()?.stand();
    },
    // Every command sent so far, answered or not, in order.
    names: () => [...log],
    // The oldest unanswered call of that command.
    take(name: string): Pending {
      const index = sent.findIndex((p) => p.name === name);
      if (index < 0) throw new Error(`${name} was not sent; sent: ${sent.map((p) => p.name)}`);
      return sent.splice(index, 1)[0];
    },
    has: (name: string) => sent.some((p) => p.name === name),
    emit(event: string, payload?: unknown) {
      const handler = handlers.get(event);
      if (!handler) throw new Error(`nobody listens to ${event}`);
      handler(payload);
    },
    listening: (event: string) => handlers.has(event),
    reset() {
      sent.length = 0;
      log.length = 0;
      handlers.clear();
      cancelled.length = 0;
      subscriptions.length = 0;
      windowOps.length = 0;
      holdSubscriptions = false;
      vi.clearAllMocks();
    },
  };
}

export type FakeBridge = ReturnType<typeof makeFakeBridge>;
