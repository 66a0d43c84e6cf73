import { describe, expect, it, vi } from 'vitest';
import { browserTransport, detectTransport, gtkTransport, unwrapAnswer } from './transport';

// A window with the GTK shell's script message handler; replies are scripted.
function gtkWindow(reply: (message: unknown) => Promise<unknown>) {
  const posted: unknown[] = [];
  const win = {
    webkit: {
      messageHandlers: {
        mh: {
          postMessage: (message: unknown) => {
            posted.push(message);
            return reply(message);
          },
        },
      },
    },
  } as unknown as Window;
  return { win, posted };
}

class FakeEventSource extends EventTarget {
  readyState = 0;
  constructor(readonly url: string) {
    super();
  }
  open() {
    this.readyState = 1;
    this.dispatchEvent(new Event('open'));
  }
  refuse() {
    this.readyState = 2;
    this.dispatchEvent(new Event('error'));
  }
  send(name: string, data: string) {
    this.dispatchEvent(new MessageEvent(name, { data }));
  }
}

function browser(answer: () => Response) {
  const fetchFn = vi.fn(async (_path: string, _init?: RequestInit) => answer());
  const sources: FakeEventSource[] = [];
  const t = browserTransport(fetchFn as unknown as typeof fetch, (url) => {
    const source = new FakeEventSource(url);
    sources.push(source);
    return source as unknown as EventSource;
  });
  return { t, fetchFn, sources };
}

const json =
  (value: unknown, status = 200) =>
  () =>
    new Response(JSON.stringify(value), {
      status,
      headers: { 'Content-Type': 'application/json' },
    });

// The text both shells give for a window operation the window may not perform.
const REFUSED = 'window.minimize not allowed: the window main lacks the permission to minimize';

describe('unwrapAnswer', () => {
  it.each([
    [{ ok: '0.4.9' }, '0.4.9'],
    [{ ok: null }, null],
    ['{"ok":[1,2]}', [1, 2]],
  ])('takes the value out of %j', (answer, value) => {
    expect(unwrapAnswer(answer)).toEqual(value);
  });

  it.each([
    [{ error: 'Command nope not found' }, 'Command nope not found'],
    ['{"error":"bozuk"}', 'bozuk'],
    ['not json', 'unexpected answer: not json'],
    [42, 'unexpected answer: 42'],
  ])('throws the text of %j', (answer, text) => {
    expect(() => unwrapAnswer(answer)).toThrow(text);
  });
});

describe('in the GTK window', () => {
  it('posts the command and its arguments to the mh handler', async () => {
    const { win, posted } = gtkWindow(async () => ({ ok: '0.4.9' }));
    await expect(gtkTransport(win).sendCommand('app_version', {})).resolves.toBe('0.4.9');
    expect(posted).toEqual([{ cmd: 'app_version', args: {} }]);
  });

  it('rejects with the error text of the reply', async () => {
    const { win } = gtkWindow(async () => ({ error: 'Command nope not found' }));
    await expect(gtkTransport(win).sendCommand('nope', {})).rejects.toBe('Command nope not found');
  });

  it('rejects with the message when the handler itself fails', async () => {
    const { win } = gtkWindow(async () => Promise.reject(new Error('handler gone')));
    await expect(gtkTransport(win).sendCommand('play', {})).rejects.toBe('handler gone');
  });

  it('delivers events the shell sends to __mhEvent until cancelled', async () => {
    const { win } = gtkWindow(async () => ({ ok: null }));
    const t = gtkTransport(win);
    const seen: unknown[] = [];
    const cancel = await t.subscribe('mh://progress', (p) => seen.push(p));
    win.__mhEvent!('mh://progress', { message: 'a' });
    win.__mhEvent!('mh://other', { message: 'b' });
    cancel();
    win.__mhEvent!('mh://progress', { message: 'c' });
    expect(seen).toEqual([{ message: 'a' }]);
  });

  it('sends window operations as window messages', async () => {
    const { win, posted } = gtkWindow(async () => ({ ok: null }));
    await gtkTransport(win).windowOp('start_dragging');
    expect(posted).toEqual([{ window: 'start_dragging' }]);
  });

  it('rejects a window operation the shell refuses', async () => {
    const { win } = gtkWindow(async () => ({ error: 'not allowed' }));
    await expect(gtkTransport(win).windowOp('minimize')).rejects.toBe('not allowed');
  });

  it('addresses local files through the asset protocol', () => {
    const { win } = gtkWindow(async () => undefined);
    expect(gtkTransport(win).assetUrl('/home/a b/ekran.png')).toBe(
      'asset://localhost/%2Fhome%2Fa%20b%2Fekran.png',
    );
  });

  it('is chosen when the window has the mh handler', async () => {
    const { win, posted } = gtkWindow(async () => ({ ok: 1 }));
    await detectTransport(win).sendCommand('x', {});
    expect(posted).toHaveLength(1);
  });
});

describe('in a browser', () => {
  it('posts the arguments as JSON to /ipc/<command> with the page cookie', async () => {
    const { t, fetchFn } = browser(json({ ok: { loggedIn: false, username: '' } }));
    await expect(t.sendCommand('account_status', {})).resolves.toEqual({
      loggedIn: false,
      username: '',
    });
    await t.sendCommand('game_log', { limit: 800 });
    expect(fetchFn.mock.calls).toEqual([
      ['/ipc/account_status', { method: 'POST', body: '{}', credentials: 'same-origin' }],
      ['/ipc/game_log', { method: 'POST', body: '{"limit":800}', credentials: 'same-origin' }],
    ]);
  });

  it('rejects with the error text of the answer', async () => {
    const { t } = browser(json({ error: 'Command nope not found' }));
    await expect(t.sendCommand('nope', {})).rejects.toBe('Command nope not found');
  });

  it('rejects with the status when the server refuses the call in plain text', async () => {
    const { t } = browser(() => new Response('forbidden', { status: 403 }));
    await expect(t.sendCommand('play', {})).rejects.toBe('HTTP 403');
  });

  it('rejects a refused call with the text of an error envelope', async () => {
    const { t } = browser(json({ error: 'gövde çok büyük' }, 413));
    await expect(t.sendCommand('save_settings', {})).rejects.toBe('gövde çok büyük');
  });

  it('rejects with the text of a network failure', async () => {
    const fetchFn = vi.fn(async () => Promise.reject(new TypeError('Failed to fetch')));
    const t = browserTransport(fetchFn as unknown as typeof fetch, () => {
      throw new Error('unused');
    });
    await expect(t.sendCommand('play', {})).rejects.toBe('Failed to fetch');
  });

  it('stands a subscription once the event stream is open', async () => {
    const { t, sources } = browser(json({ ok: null }));
    let stood = false;
    const pending = t.subscribe('mh://progress', () => undefined).then((c) => ((stood = true), c));
    await Promise.resolve();
    expect(sources.map((s) => s.url)).toEqual(['/events']);
    expect(stood).toBe(false);
    sources[0].open();
    await pending;
    expect(stood).toBe(true);
  });

  it('fails a subscription whose stream is refused, and tries anew next time', async () => {
    const { t, sources } = browser(json({ ok: null }));
    const first = t.subscribe('mh://progress', () => undefined);
    sources[0].refuse();
    await expect(first).rejects.toBe('event stream refused');
    const second = t.subscribe('mh://progress', () => undefined);
    expect(sources.length).toBe(2);
    sources[1].open();
    await expect(second).resolves.toBeTypeOf('function');
  });

  it('shares one stream and parses each payload until cancelled', async () => {
    const { t, sources } = browser(json({ ok: null }));
    const progress: unknown[] = [];
    const closed: unknown[] = [];
    const first = t.subscribe('mh://progress', (p) => progress.push(p));
    const second = t.subscribe('mh://game-closed', (p) => closed.push(p));
    sources[0].open();
    const [cancelProgress] = await Promise.all([first, second]);
    sources[0].send('mh://progress', '{"stage":{"kind":"launching"},"message":"x"}');
    sources[0].send('mh://game-closed', 'null');
    cancelProgress();
    sources[0].send('mh://progress', '{"stage":{"kind":"done"},"message":"y"}');
    expect(sources).toHaveLength(1);
    expect(progress).toEqual([{ stage: { kind: 'launching' }, message: 'x' }]);
    expect(closed).toEqual([null]);
  });

  it('asks the shell for window operations with a POST', async () => {
    const { t, fetchFn } = browser(() => new Response(null, { status: 204 }));
    await t.windowOp('minimize');
    expect(fetchFn).toHaveBeenCalledWith('/shell/window/minimize', {
      method: 'POST',
      body: '',
      credentials: 'same-origin',
    });
  });

  it('rejects a window operation the shell refuses with the shell text', async () => {
    const { t } = browser(json({ error: REFUSED }, 403));
    await expect(t.windowOp('minimize')).rejects.toBe(REFUSED);
  });

  it('rejects a window operation the shell cannot apply with the shell text', async () => {
    const { t } = browser(json({ error: 'the page has not been opened' }, 409));
    await expect(t.windowOp('close')).rejects.toBe('the page has not been opened');
  });

  it.each([
    ['a plain text body', () => new Response('forbidden', { status: 403 })],
    ['an envelope without text', json({ error: 7 }, 403)],
    ['a JSON value other than an envelope', json(['x'], 500)],
  ])('rejects a window operation with the status for %s', async (_what, answer) => {
    const { t } = browser(answer);
    await expect(t.windowOp('minimize')).rejects.toBe(`HTTP ${answer().status}`);
  });

  it('addresses local files below /asset/', () => {
    const { t } = browser(json({ ok: null }));
    expect(t.assetUrl('C:\\oyun\\a.png')).toBe('/asset/C%3A%5Coyun%5Ca.png');
  });
});

describe('both transports', () => {
  it('reject a refused window operation with the same text', async () => {
    const { win } = gtkWindow(async () => ({ error: REFUSED }));
    const { t } = browser(json({ error: REFUSED }, 403));
    const inWindow = gtkTransport(win)
      .windowOp('minimize')
      .catch((text: unknown) => text);
    const inBrowser = t.windowOp('minimize').catch((text: unknown) => text);
    expect(await inBrowser).toBe(REFUSED);
    expect(await inBrowser).toBe(await inWindow);
  });
});
