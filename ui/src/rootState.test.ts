// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import type {
  Settings,
  StatusReport,
  SystemInfo,
  WrapperName,
  WrapperResult,
} from './bridge/types';
import {
  INITIAL,
  TRANSITIONS,
  rootActions,
  rootReducer,
  type RootEvent,
  type RootState,
} from './rootState';
import { makeFakeBridge } from './test/fakeApi';
import { openScope } from './useShown';

const SETTINGS: Settings = {
  username: 'Eski',
  memoryMb: 4096,
  closeBehaviour: 'hide',
  gpu: 'auto',
  gameRoot: '/oyun',
  fullscreen: false,
  width: 1280,
  height: 720,
  discord: true,
  jvmArgs: '',
};
const SYSTEM: SystemInfo = {
  totalMemoryMb: 16384,
  recommendedMemoryMb: 4096,
  maxMemoryMb: 12288,
  cpuCount: 8,
  defaultRoot: '/oyun',
  systemJvmArgs: [],
};
const STATUS: StatusReport = {
  state: 'play',
  downloadBytes: 0,
  packVersion: '1.4.0',
  minecraft: '1.21.4',
  modCount: 2,
  server: '127.0.0.1:25565',
  reachable: true,
  foreignMods: [],
};
const NO_UPDATE = { available: false, version: '', notes: '', offline: false };
const OFFER = { available: true, version: '0.5.0', notes: 'notlar', offline: false };
const COUNTERS = { filesDone: 1, filesTotal: 4, bytesDone: 0, bytesTotal: 0 };
const SERVER = { online: 3, max: 20, motd: '' };

describe('root transitions', () => {
  const busy: RootState = {
    ...INITIAL,
    state: 'working',
    status: STATUS,
    settings: SETTINGS,
    system: SYSTEM,
    account: 'Ayla',
    progress: COUNTERS,
    error: 'eski hata',
    serverStatus: SERVER,
    page: 'ayarlar',
    modTazele: 2,
  };

  // Each event, a state before it, and every field it changes.
  const cases: [RootEvent, RootState, Partial<RootState>][] = [
    [
      { type: 'progress', message: 'İndiriliyor', progress: COUNTERS },
      INITIAL,
      { message: 'İndiriliyor', progress: COUNTERS },
    ],
    [{ type: 'version', version: '0.4.9' }, INITIAL, { version: '0.4.9' }],
    [{ type: 'updateOffered', info: OFFER }, INITIAL, { state: 'update', updateInfo: OFFER }],
    [
      { type: 'basicsLoaded', settings: SETTINGS, system: SYSTEM },
      INITIAL,
      { settings: SETTINGS, system: SYSTEM },
    ],
    [{ type: 'foundRunning' }, INITIAL, { state: 'running', message: 'Oyun açık.' }],
    [{ type: 'signInNeeded' }, INITIAL, { state: 'login' }],
    [{ type: 'accountKnown', username: 'Ayla' }, INITIAL, { account: 'Ayla' }],
    [
      { type: 'refreshStarted' },
      { ...busy, state: 'idle' },
      { state: 'loading', message: 'Güncellemeler kontrol ediliyor…' },
    ],
    [
      { type: 'statusChecked', status: { ...STATUS, modCount: 9 } },
      { ...busy, state: 'loading' },
      { status: { ...STATUS, modCount: 9 }, progress: null, state: 'idle' },
    ],
    [{ type: 'serverStatus', serverStatus: null }, busy, { serverStatus: null }],
    [
      { type: 'failed', reason: 'Java bulunamadı' },
      busy,
      { error: 'Java bulunamadı', state: 'error' },
    ],
    [{ type: 'playStarted' }, { ...busy, state: 'error' }, { state: 'working', error: null }],
    [{ type: 'gameStarted' }, busy, { state: 'running', message: 'Oyun açık.', progress: null }],
    [
      { type: 'gameClosed' },
      { ...busy, state: 'update' },
      { state: 'idle', message: 'Oyun kapandı.', progress: null },
    ],
    [
      { type: 'signedIn', username: 'Yeni' },
      { ...busy, state: 'login' },
      { account: 'Yeni', settings: { ...SETTINGS, username: 'Yeni' } },
    ],
    [{ type: 'signedIn', username: 'Yeni' }, INITIAL, { account: 'Yeni' }],
    [
      { type: 'signedOut' },
      busy,
      { account: '', status: null, page: 'ana', error: null, state: 'login' },
    ],
    [
      { type: 'settingsChanged', settings: { ...SETTINGS, memoryMb: 6144 } },
      busy,
      { settings: { ...SETTINGS, memoryMb: 6144 } },
    ],
    [{ type: 'pageChosen', page: 'konsol' }, busy, { page: 'konsol' }],
    [{ type: 'modsChanged' }, busy, { modTazele: 3 }],
  ];

  it('has a case for every event of the table', () => {
    expect(new Set(cases.map(([event]) => event.type))).toEqual(new Set(Object.keys(TRANSITIONS)));
  });

  it.each(cases)('%o changes exactly its fields', (event, before, changes) => {
    const frozen = Object.freeze({ ...before });
    expect(rootReducer(frozen, event)).toEqual({ ...before, ...changes });
  });

  it('starts loading on the home page with the start-up message', () => {
    expect(INITIAL).toMatchObject({ state: 'loading', page: 'ana', message: 'Başlatılıyor…' });
  });

  it('turns any rejection into its text', () => {
    expect(rootReducer(INITIAL, { type: 'failed', reason: 42 }).error).toBe('42');
  });
});

// The sequences, driven by a bridge whose answers the test gives one by one.
function drive() {
  const bridge = makeFakeBridge();
  const scope = openScope();
  const events: RootEvent[] = [];
  const actions = rootActions(bridge.module.api, (e) => events.push(e), scope.shown);
  const settle = async () => {
    for (let i = 0; i < 8; i++) await Promise.resolve();
  };
  return {
    bridge,
    actions,
    events,
    close: scope.close,
    state: () => events.reduce(rootReducer, INITIAL),
    types: () => events.map((e) => e.type),
    async answer<W extends WrapperName>(name: W, value: WrapperResult<W>) {
      bridge.take(name).resolve(value);
      await settle();
    },
    async refuse(name: WrapperName, reason: string) {
      bridge.take(name).reject(reason);
      await settle();
    },
    settle,
  };
}

let run: ReturnType<typeof drive>;
afterEach(() => run?.bridge.reset());

describe('start-up order', () => {
  async function startUp() {
    run = drive();
    void run.actions.startUp();
    await run.settle();
  }

  it('sends its six commands at once in a fixed order', async () => {
    await startUp();
    expect(run.bridge.names()).toEqual([
      'appVersion',
      'checkUpdate',
      'loadSettings',
      'systemInfo',
      'isGameRunning',
      'accountStatus',
    ]);
  });

  it('shows only the update screen when a newer launcher is available', async () => {
    await startUp();
    await run.answer('checkUpdate', OFFER);
    await run.answer('loadSettings', SETTINGS);
    await run.answer('systemInfo', SYSTEM);
    await run.answer('isGameRunning', true);
    await run.answer('accountStatus', { loggedIn: false, username: '' });
    expect(run.types()).toEqual(['updateOffered']);
    expect(run.state()).toMatchObject({ state: 'update', updateInfo: OFFER, settings: null });
    expect(run.bridge.has('checkStatus')).toBe(false);
  });

  it('takes a running game as running and never looks at the account', async () => {
    await startUp();
    await run.answer('checkUpdate', NO_UPDATE);
    await run.answer('loadSettings', SETTINGS);
    await run.answer('systemInfo', SYSTEM);
    await run.answer('isGameRunning', true);
    await run.refuse('accountStatus', 'hiç bakılmaz');
    expect(run.types()).toEqual(['basicsLoaded', 'foundRunning']);
    expect(run.state()).toMatchObject({ state: 'running', message: 'Oyun açık.', account: '' });
    expect(run.bridge.has('checkStatus')).toBe(false);
  });

  it('asks for a sign-in when no account is stored', async () => {
    await startUp();
    await run.answer('checkUpdate', NO_UPDATE);
    await run.answer('loadSettings', SETTINGS);
    await run.answer('systemInfo', SYSTEM);
    await run.answer('isGameRunning', false);
    await run.answer('accountStatus', { loggedIn: false, username: '' });
    expect(run.types()).toEqual(['basicsLoaded', 'signInNeeded']);
    expect(run.state().state).toBe('login');
    expect(run.bridge.has('checkStatus')).toBe(false);
  });

  it('checks the status for a stored account, then asks the server', async () => {
    await startUp();
    await run.answer('checkUpdate', NO_UPDATE);
    await run.answer('loadSettings', SETTINGS);
    await run.answer('systemInfo', SYSTEM);
    await run.answer('isGameRunning', false);
    await run.answer('accountStatus', { loggedIn: true, username: 'Ayla' });
    expect(run.state()).toMatchObject({ state: 'loading', account: 'Ayla' });
    expect(run.bridge.has('serverStatus')).toBe(false);
    await run.answer('checkStatus', STATUS);
    expect(run.bridge.names().slice(-2)).toEqual(['checkStatus', 'serverStatus']);
    expect(run.bridge.take('serverStatus').args).toEqual(['127.0.0.1:25565']);
    expect(run.types()).toEqual([
      'basicsLoaded',
      'accountKnown',
      'refreshStarted',
      'statusChecked',
    ]);
    expect(run.state()).toMatchObject({ state: 'idle', status: STATUS, settings: SETTINGS });
  });

  it('waits for the update answer before it reads the others', async () => {
    await startUp();
    await run.answer('loadSettings', SETTINGS);
    await run.answer('systemInfo', SYSTEM);
    await run.answer('isGameRunning', false);
    await run.answer('accountStatus', { loggedIn: true, username: 'Ayla' });
    expect(run.events).toEqual([]);
    await run.answer('checkUpdate', NO_UPDATE);
    expect(run.bridge.has('checkStatus')).toBe(true);
  });

  it('ends in the error box when an awaited answer is refused', async () => {
    await startUp();
    await run.answer('checkUpdate', NO_UPDATE);
    await run.refuse('systemInfo', 'okunamadı');
    expect(run.state()).toMatchObject({ state: 'error', error: 'okunamadı', settings: null });
  });

  it('keeps the version apart from the sequence and drops its failure', async () => {
    await startUp();
    await run.refuse('appVersion', 'yok');
    expect(run.events).toEqual([]);
  });

  it('stops once the root went away', async () => {
    await startUp();
    run.close();
    await run.answer('checkUpdate', NO_UPDATE);
    await run.answer('appVersion', '0.4.9');
    expect(run.events).toEqual([]);
    expect(run.bridge.has('checkStatus')).toBe(false);
  });
});

describe('the sequences after start-up', () => {
  it('keeps the earlier status when a refresh fails', async () => {
    run = drive();
    void run.actions.refresh();
    await run.refuse('checkStatus', 'manifest okunamadı');
    expect(run.types()).toEqual(['refreshStarted', 'failed']);
    expect(run.bridge.has('serverStatus')).toBe(false);
  });

  it('takes a failed server_status as no status', async () => {
    run = drive();
    void run.actions.refresh();
    await run.answer('checkStatus', STATUS);
    await run.refuse('serverStatus', 'zaman aşımı');
    expect(run.events.at(-1)).toEqual({ type: 'serverStatus', serverStatus: null });
  });

  it('plays: working, then running; a refusal goes to the error box', async () => {
    run = drive();
    void run.actions.startPlay();
    await run.answer('play', null);
    expect(run.types()).toEqual(['playStarted', 'gameStarted']);
    void run.actions.startPlay();
    await run.refuse('play', 'Java bulunamadı');
    expect(run.state()).toMatchObject({ state: 'error', error: 'Java bulunamadı' });
  });

  it('refreshes at once when the game closes', async () => {
    run = drive();
    run.actions.gameClosed();
    expect(run.types()).toEqual(['gameClosed', 'refreshStarted']);
    expect(run.bridge.names()).toEqual(['checkStatus']);
  });

  it('refreshes after a sign-in', async () => {
    run = drive();
    run.actions.signedIn({ loggedIn: true, username: 'Ayla', needsTwoFactor: false });
    expect(run.types()).toEqual(['signedIn', 'refreshStarted']);
    expect(run.bridge.has('checkStatus')).toBe(true);
  });

  it('signs out only once logout answered', async () => {
    run = drive();
    void run.actions.signOut();
    await run.settle();
    expect(run.events).toEqual([]);
    await run.answer('logout', null);
    expect(run.types()).toEqual(['signedOut']);
    void run.actions.signOut();
    await run.refuse('logout', 'çıkış yapılamadı');
    expect(run.types()).toEqual(['signedOut', 'failed']);
  });

  it('applies a settings change before saving it, and ignores a failed save', async () => {
    run = drive();
    const changed = { ...SETTINGS, discord: false };
    run.actions.changeSettings(changed);
    expect(run.events).toEqual([{ type: 'settingsChanged', settings: changed }]);
    expect(run.bridge.take('saveSettings').args).toEqual([changed]);
  });

  it('shows only a newer launcher from the half-hourly check', async () => {
    run = drive();
    run.actions.checkUpdateWhileIdle();
    await run.answer('checkUpdate', NO_UPDATE);
    run.actions.checkUpdateWhileIdle();
    await run.refuse('checkUpdate', 'ağ yok');
    expect(run.events).toEqual([]);
    run.actions.checkUpdateWhileIdle();
    await run.answer('checkUpdate', OFFER);
    expect(run.types()).toEqual(['updateOffered']);
  });
});
