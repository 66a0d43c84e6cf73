// The only module that knows how the page reaches the back end. Inside the
// desktop window the shell registers the script message handler "mh" and calls
// window.__mhEvent for events; in a browser (the --serve shell) calls are POSTs
// to /ipc/<command> and events come from an EventSource on /events.

// Wire names of the window operations the page asks its shell for.
export type WindowOp = 'minimize' | 'close' | 'start_dragging';
export type EventHandler = (payload: unknown) => void;
export type Unsubscribe = () => void;

export interface Transport {
  sendCommand(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  subscribe(event: string, handler: EventHandler): Promise<Unsubscribe>;
  windowOp(op: WindowOp): Promise<void>;
  // Where the page loads a local file from (the shell's asset protocol).
  assetUrl(path: string): string;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { mh?: MessageHandler } };
    __mhEvent?: (name: string, payload: unknown) => void;
  }
}

// The answer envelope both shells use: {"ok": value} or {"error": text}.
export function unwrapAnswer(answer: unknown): unknown {
  const parsed = typeof answer === 'string' ? parseJson(answer) : answer;
  if (parsed !== null && typeof parsed === 'object') {
    if ('error' in parsed) throw String((parsed as { error: unknown }).error);
    if ('ok' in parsed) return (parsed as { ok: unknown }).ok;
  }
  throw `unexpected answer: ${JSON.stringify(parsed)}`;
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw `unexpected answer: ${text}`;
  }
}

// Rejections carry the plain error text, never an Error object.
function asText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

// A refusal from the HTTP shell: the shell's own text when the body is the
// {"error": text} envelope (as the window shell gives it), else the status.
export function refusalText(status: number, body: string): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed !== null && typeof parsed === 'object' && 'error' in parsed) {
      const text = (parsed as { error: unknown }).error;
      if (typeof text === 'string') return text;
    }
  } catch {
    // Not JSON: a plain refusal such as "forbidden".
  }
  return `HTTP ${status}`;
}

class Listeners {
  private byName = new Map<string, Set<EventHandler>>();

  add(event: string, handler: EventHandler): Unsubscribe {
    let set = this.byName.get(event);
    if (!set) this.byName.set(event, (set = new Set()));
    const own = (payload: unknown) => handler(payload);
    set.add(own);
    return () => {
      set.delete(own);
    };
  }

  deliver(event: string, payload: unknown): void {
    for (const handler of [...(this.byName.get(event) ?? [])]) handler(payload);
  }
}

export function gtkTransport(win: Window): Transport {
  const handler = win.webkit!.messageHandlers!.mh!;
  const listeners = new Listeners();
  win.__mhEvent = (name, payload) => listeners.deliver(name, payload);
  return {
    sendCommand: (cmd, args) =>
      handler.postMessage({ cmd, args }).then(unwrapAnswer, (reason) => {
        throw asText(reason);
      }),
    // The shell calls __mhEvent directly, so a listener stands once it is added.
    subscribe: (event, h) => Promise.resolve(listeners.add(event, h)),
    windowOp: (op) =>
      handler.postMessage({ window: op }).then(
        (answer) => void unwrapAnswer(answer),
        (reason) => {
          throw asText(reason);
        },
      ),
    assetUrl: (path) => 'asset://localhost/' + encodeURIComponent(path),
  };
}

type EventSourceFactory = (url: string) => EventSource;

const EVENT_SOURCE_OPEN = 1;
const EVENT_SOURCE_CLOSED = 2;

export function browserTransport(fetchFn: typeof fetch, openEvents: EventSourceFactory): Transport {
  let opened: Promise<EventSource> | undefined;

  // One stream for all subscriptions; a subscription stands once it is open. A
  // stream the server refuses ends closed instead of reconnecting: the
  // subscription then fails, and a later one opens a new stream.
  function events(): Promise<EventSource> {
    if (!opened) {
      const s = openEvents('/events');
      opened = new Promise((resolve, reject) => {
        if (s.readyState === EVENT_SOURCE_OPEN) return resolve(s);
        s.addEventListener('open', () => resolve(s), { once: true });
        s.addEventListener('error', () => {
          if (s.readyState !== EVENT_SOURCE_CLOSED) return;
          opened = undefined;
          reject('event stream refused');
        });
      });
    }
    return opened;
  }

  // The body of an answer the shell accepted; a refusal rejects with its text.
  async function post(path: string, body: string): Promise<string> {
    let response: Response;
    let text: string;
    try {
      response = await fetchFn(path, { method: 'POST', body, credentials: 'same-origin' });
      text = await response.text();
    } catch (reason) {
      throw asText(reason);
    }
    if (!response.ok) throw refusalText(response.status, text);
    return text;
  }

  return {
    async sendCommand(cmd, args) {
      return unwrapAnswer(await post('/ipc/' + encodeURIComponent(cmd), JSON.stringify(args)));
    },
    async subscribe(event, handler) {
      const s = await events();
      const own = (e: Event) => {
        const data = (e as MessageEvent<string>).data;
        handler(data === '' ? null : JSON.parse(data));
      };
      s.addEventListener(event, own);
      return () => s.removeEventListener(event, own);
    },
    async windowOp(op) {
      await post('/shell/window/' + op, '');
    },
    assetUrl: (path) => '/asset/' + encodeURIComponent(path),
  };
}

export function detectTransport(win: Window): Transport {
  if (win.webkit?.messageHandlers?.mh) return gtkTransport(win);
  return browserTransport(win.fetch.bind(win), (url) => new EventSource(url));
}

let current: Transport | undefined;

function transport(): Transport {
  return (current ??= detectTransport(window));
}

export const sendCommand = (cmd: string, args: Record<string, unknown>) =>
  transport().sendCommand(cmd, args);
export const subscribe = (event: string, handler: EventHandler) =>
  transport().subscribe(event, handler);
export const windowOp = (op: WindowOp) => transport().windowOp(op);
export const assetUrl = (path: string) => transport().assetUrl(path);
