// A stand-in for the bridge whose every call waits until the test answers it,
// so a test decides the order answers arrive in, as the shell would.
import { vi, type Mock } from 'vitest';
import type { Api } from '../bridge/api';
import {
  WRAPPERS,
  type EventName,
  type EventTable,
  type WrapperName,
  type WrapperResult,
} from '../bridge/types';

// One call waiting for its answer: the wrapper's arguments, and the command
// table's result type for what the test may answer it with.
export interface Pending<W extends WrapperName = WrapperName> {
  name: W;
  args: Parameters<Api[W]>;
  resolve: (value: WrapperResult<W>) => void;
  reject: (reason: unknown) => void;
}

type FakeApi = { [W in WrapperName]: Mock<Api[W]> };

export function makeFakeBridge() {
  const sent: Pending[] = [];
  const log: string[] = [];
  const handlers = new Map<string, (payload?: unknown) => void>();
  const cancelled: string[] = [];
  const subscriptions: { event: string; stand: () => void }[] = [];
  let holdSubscriptions = false;

  const call =
    <W extends WrapperName>(name: W) =>
    (...args: Parameters<Api[W]>) =>
      new Promise<WrapperResult<W>>((resolve, reject) => {
        log.push(name);
        sent.push({ name, args, resolve, reject } as unknown as Pending);
      });

  const wrappers = Object.keys(WRAPPERS) as WrapperName[];
  const api = Object.fromEntries(
    wrappers.map((name) => [name, vi.fn(call(name))]),
  ) as unknown as FakeApi;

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
    take<W extends WrapperName>(name: W): Pending<W> {
      const index = sent.findIndex((p) => p.name === name);
      if (index < 0) throw new Error(`${name} was not sent; sent: ${sent.map((p) => p.name)}`);
      return sent.splice(index, 1)[0] as unknown as Pending<W>;
    },
    has: (name: WrapperName) => sent.some((p) => p.name === name),
    emit<E extends EventName>(event: E, payload?: EventTable[E]) {
      const handler = handlers.get(event);
      if (!handler) throw new Error(`nobody listens to ${event}`);
      handler(payload);
    },
    listening: (event: EventName) => handlers.has(event),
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
