import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./transport', () => ({
  sendCommand: vi.fn(),
  subscribe: vi.fn(),
  windowOp: vi.fn(),
  assetUrl: vi.fn(),
}));

import * as transport from './transport';
import { api, pageWindow, onGameClosed, onProgress, onUpdateProgress } from './api';
import { WRAPPERS, type Settings } from './types';

const sendCommand = vi.mocked(transport.sendCommand);
const subscribe = vi.mocked(transport.subscribe);
const windowOp = vi.mocked(transport.windowOp);

const settings: Settings = {
  username: 'Ayla',
  memoryMb: 4096,
  closeBehaviour: 'hide',
  gpu: 'auto',
  gameRoot: '',
  fullscreen: false,
  width: 1280,
  height: 720,
  discord: true,
  jvmArgs: '',
};

type Case = [string, () => Promise<unknown>, string, Record<string, unknown>];

const cases: Case[] = [
  ['systemInfo', () => api.systemInfo(), 'system_info', {}],
  ['appVersion', () => api.appVersion(), 'app_version', {}],
  ['memoryUsage', () => api.memoryUsage(), 'memory_usage', {}],
  ['loadSettings', () => api.loadSettings(), 'load_settings', {}],
  ['saveSettings', () => api.saveSettings(settings), 'save_settings', { settings }],
  ['validateUsername', () => api.validateUsername('Ayla'), 'validate_username', { name: 'Ayla' }],
  ['checkStatus', () => api.checkStatus(), 'check_status', {}],
  ['play', () => api.play(), 'play', {}],
  ['openGameFolder', () => api.openGameFolder(), 'open_game_folder', {}],
  ['openLink', () => api.openLink('discord'), 'open_link', { id: 'discord' }],
  ['isGameRunning', () => api.isGameRunning(), 'is_game_running', {}],
  ['news', () => api.news(), 'news', {}],
  ['profile', () => api.profile(), 'profile', {}],
  ['playerSkin', () => api.playerSkin(), 'player_skin', {}],
  [
    'modSearch',
    () => api.modSearch('harita', 'mod'),
    'mod_search',
    { query: 'harita', kind: 'mod', offset: 0 },
  ],
  ['modsInstalled', () => api.modsInstalled(), 'mods_installed', {}],
  [
    'modInstall',
    () => api.modInstall('AANobbMI', 'Sodium', 'https://x/i.png', 'mod'),
    'mod_install',
    { projectId: 'AANobbMI', title: 'Sodium', iconUrl: 'https://x/i.png', kind: 'mod' },
  ],
  ['modRemove', () => api.modRemove('AANobbMI'), 'mod_remove', { projectId: 'AANobbMI' }],
  ['discordState', () => api.discordState(), 'discord_state', {}],
  [
    'serverStatus',
    () => api.serverStatus('oyna.example:25565'),
    'server_status',
    { address: 'oyna.example:25565' },
  ],
  ['screenshots', () => api.screenshots(), 'screenshots', {}],
  ['gameLog', () => api.gameLog(), 'game_log', { limit: 800 }],
  [
    'openPath',
    () => api.openPath('/g/screenshots/a.png'),
    'open_path',
    { path: '/g/screenshots/a.png' },
  ],
  ['checkUpdate', () => api.checkUpdate(), 'check_update', {}],
  ['installUpdate', () => api.installUpdate(), 'install_update', {}],
  ['accountStatus', () => api.accountStatus(), 'account_status', {}],
  [
    'login',
    () => api.login('ayla', ' gizli ', ''),
    'login',
    { username: 'ayla', password: ' gizli ', code: null },
  ],
  ['logout', () => api.logout(), 'logout', {}],
];

beforeEach(() => {
  vi.resetAllMocks();
});

describe('api', () => {
  it('declares one wrapper per command in command-table order', () => {
    expect(Object.keys(api)).toEqual(cases.map(([wrapper]) => wrapper));
  });

  it("sends each wrapper's command as the command table names it", () => {
    expect(Object.entries(WRAPPERS)).toEqual(cases.map(([wrapper, , name]) => [wrapper, name]));
    expect(new Set(Object.values(WRAPPERS)).size).toBe(28);
  });

  it.each(cases)('%s sends its command name and argument object', async (_w, run, name, args) => {
    sendCommand.mockResolvedValue('answer');
    await expect(run()).resolves.toBe('answer');
    expect(sendCommand).toHaveBeenCalledTimes(1);
    expect(sendCommand).toHaveBeenCalledWith(name, args);
  });

  it.each([
    [
      'modSearch with an offset',
      () => api.modSearch('q', 'shader', 40),
      'mod_search',
      { query: 'q', kind: 'shader', offset: 40 },
    ],
    ['gameLog with a limit', () => api.gameLog(50), 'game_log', { limit: 50 }],
    [
      'login with a code',
      () => api.login('ayla', 'pw', '123456'),
      'login',
      { username: 'ayla', password: 'pw', code: '123456' },
    ],
    [
      'login without a code',
      () => api.login('ayla', 'pw'),
      'login',
      { username: 'ayla', password: 'pw', code: null },
    ],
    [
      'modInstall without an icon',
      () => api.modInstall('p', 't', null, 'shader'),
      'mod_install',
      { projectId: 'p', title: 't', iconUrl: null, kind: 'shader' },
    ],
  ] as Case[])('%s sends the given values', async (_w, run, name, args) => {
    sendCommand.mockResolvedValue(null);
    await run();
    expect(sendCommand).toHaveBeenCalledWith(name, args);
  });

  it('hands the answer back untouched', async () => {
    const answer = { loggedIn: true, username: 'ayla', extra: [1, 2] };
    sendCommand.mockResolvedValue(answer);
    await expect(api.accountStatus()).resolves.toBe(answer);
  });

  it('rejects with the error text unchanged and sends nothing more', async () => {
    sendCommand.mockRejectedValue('Sunucuya ulaşılamadı.');
    await expect(api.play()).rejects.toBe('Sunucuya ulaşılamadı.');
    expect(sendCommand).toHaveBeenCalledTimes(1);
  });
});

describe('event subscriptions', () => {
  function captureSubscribe() {
    const cancel = vi.fn();
    const handlers = new Map<string, (payload: unknown) => void>();
    subscribe.mockImplementation(async (event, handler) => {
      handlers.set(event, handler);
      return cancel;
    });
    return { cancel, handlers };
  }

  it('onProgress hands the payload of mh://progress to the handler', async () => {
    const { cancel, handlers } = captureSubscribe();
    const seen: unknown[] = [];
    const stop = await onProgress((p) => seen.push(p));
    const payload = {
      stage: { kind: 'downloadingPack', full: false, files: 12 },
      progress: { filesDone: 0, filesTotal: 12, bytesDone: 0, bytesTotal: 4096 },
      message: 'İndiriliyor',
    };
    handlers.get('mh://progress')!(payload);
    expect(seen).toEqual([payload]);
    stop();
    expect(cancel).toHaveBeenCalledTimes(1);
  });

  it('onGameClosed calls the handler without reading the payload', async () => {
    const { cancel, handlers } = captureSubscribe();
    const handler = vi.fn();
    const stop = await onGameClosed(handler);
    handlers.get('mh://game-closed')!({ code: 0 });
    expect(handler).toHaveBeenCalledWith();
    stop();
    expect(cancel).toHaveBeenCalledTimes(1);
  });

  it('onUpdateProgress hands the payload of mh://update-progress to the handler', async () => {
    const { cancel, handlers } = captureSubscribe();
    const seen: unknown[] = [];
    const stop = await onUpdateProgress((p) => seen.push(p));
    handlers.get('mh://update-progress')!({ stage: 'kuruluyor' });
    expect(seen).toEqual([{ stage: 'kuruluyor' }]);
    stop();
    expect(cancel).toHaveBeenCalledTimes(1);
  });
});

describe('pageWindow', () => {
  it.each([
    ['minimize', () => pageWindow.minimize()],
    ['close', () => pageWindow.close()],
    ['start_dragging', () => pageWindow.beginMove()],
  ] as const)('asks the shell to %s', async (op, run) => {
    windowOp.mockResolvedValue(undefined);
    await run();
    expect(windowOp).toHaveBeenCalledWith(op);
  });
});
