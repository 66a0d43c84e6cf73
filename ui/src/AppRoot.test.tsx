import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { ConsolePageProps } from './pages/console/ConsolePage';
import type { HomePageProps } from './pages/home/HomePage';
import type { ModsPageProps } from './pages/mods/ModsPage';
import type { ProfilePageProps } from './pages/profile/ProfilePage';
import type { SettingsPageProps } from './pages/settings/SettingsPage';
import type {
  Settings,
  StatusReport,
  SystemInfo,
  WrapperName,
  WrapperResult,
} from './bridge/types';

const { bridge, seen } = await vi.hoisted(async () => {
  const { makeFakeBridge } = await import('./test/fakeApi');
  return {
    bridge: makeFakeBridge(),
    seen: {} as {
      home?: HomePageProps;
      profile?: ProfilePageProps;
      mods?: ModsPageProps;
      console?: ConsolePageProps;
      settings?: SettingsPageProps;
    },
  };
});

vi.mock('./bridge/api', () => bridge.module);
// The pages stand in as recorders of the properties the root hands them.
vi.mock('./pages/home/HomePage', () => ({
  HomePage: (p: HomePageProps) => ((seen.home = p), (<section class="page" data-page="ana" />)),
}));
vi.mock('./pages/profile/ProfilePage', () => ({
  ProfilePage: (p: ProfilePageProps) => (
    (seen.profile = p),
    (<section class="page" data-page="profil" />)
  ),
}));
vi.mock('./pages/mods/ModsPage', () => ({
  ModsPage: (p: ModsPageProps) => ((seen.mods = p), (<section class="page" data-page="modlar" />)),
}));
vi.mock('./pages/gallery/GalleryPage', () => ({
  GalleryPage: () => <section class="page" data-page="galeri" />,
}));
vi.mock('./pages/console/ConsolePage', () => ({
  ConsolePage: (p: ConsolePageProps) => (
    (seen.console = p),
    (<section class="page" data-page="konsol" />)
  ),
}));
vi.mock('./pages/settings/SettingsPage', () => ({
  SettingsPage: (p: SettingsPageProps) => (
    (seen.settings = p),
    (<section class="page" data-page="ayarlar" />)
  ),
}));

import { AppRoot, UPDATE_CHECK_MS } from './AppRoot';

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

let root: HTMLElement;

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

async function answer<W extends WrapperName>(name: W, value: WrapperResult<W>) {
  bridge.take(name).resolve(value);
  await flush();
}

async function refuse(name: WrapperName, reason: string) {
  bridge.take(name).reject(reason);
  await flush();
}

async function mount() {
  await act(() => render(<AppRoot />, root));
  await flush();
}

// Start-up up to the point where account_status is the next awaited answer.
async function startUntilAccount() {
  await mount();
  await answer('appVersion', '0.4.9');
  await answer('checkUpdate', NO_UPDATE);
  await answer('loadSettings', SETTINGS);
  await answer('systemInfo', SYSTEM);
  await answer('isGameRunning', false);
}

async function startIdle(status: StatusReport = STATUS) {
  await startUntilAccount();
  await answer('accountStatus', { loggedIn: true, username: 'Ayla' });
  await answer('checkStatus', status);
}

const text = (selector: string) => root.querySelector(selector)?.textContent ?? null;
const state = () => root.querySelector('.shell')?.getAttribute('data-state') ?? null;
const click = async (element: Element | null) => {
  expect(element).not.toBeNull();
  await act(() => (element as HTMLElement).click());
  await flush();
};

beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
});

afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
  bridge.reset();
  for (const key of Object.keys(seen)) delete seen[key as keyof typeof seen];
  vi.useRealTimers();
});

describe('AppRoot start-up', () => {
  it('sends nothing until both subscriptions stand', async () => {
    bridge.holdSubscriptions();
    await mount();
    expect(bridge.names()).toEqual([]);
    bridge.standNext();
    await flush();
    expect(bridge.names()).toEqual([]);
    bridge.standNext();
    await flush();
    expect(bridge.names()).toEqual([
      'appVersion',
      'checkUpdate',
      'loadSettings',
      'systemInfo',
      'isGameRunning',
      'accountStatus',
    ]);
  });

  it('shows the shell on the home page, busy, while it starts', async () => {
    await mount();
    expect(state()).toBe('loading');
    expect(seen.home).toMatchObject({ busy: true, running: false, message: 'Başlatılıyor…' });
    expect(root.querySelector('.rail-btn[aria-current="page"]')?.getAttribute('data-page')).toBe(
      'ana',
    );
  });

  it('shows the update screen for a newer launcher before anything else', async () => {
    await mount();
    await answer('checkUpdate', OFFER);
    expect(text('.login-sub')).toBe('Güncelleme mevcut');
    expect(text('.version-badge')).toBe('v0.5.0');
    expect(root.querySelector('.titlebar')).toBeNull();
    // Answers nobody waits for any more are dropped, rejections included.
    await refuse('loadSettings', 'bozuk');
    await answer('systemInfo', SYSTEM);
    await answer('isGameRunning', true);
    await answer('accountStatus', { loggedIn: false, username: '' });
    expect(text('.login-sub')).toBe('Güncelleme mevcut');
    expect(root.querySelector('.error')).toBeNull();
    expect(bridge.has('checkStatus')).toBe(false);
  });

  it('takes a running game as running, without an account check or status', async () => {
    await mount();
    await answer('checkUpdate', NO_UPDATE);
    await answer('loadSettings', SETTINGS);
    await answer('systemInfo', SYSTEM);
    await answer('isGameRunning', true);
    expect(state()).toBe('running');
    expect(seen.home).toMatchObject({ running: true, busy: false, message: 'Oyun açık.' });
    expect(text('.server-text')).toBe('Sunucu kapalı');
    await refuse('accountStatus', 'hiç bakılmaz');
    expect(state()).toBe('running');
    expect(bridge.has('checkStatus')).toBe(false);
    await click(root.querySelector('[data-page="ayarlar"]'));
    expect(seen.settings?.account).toBe('');
  });

  it('asks for a sign-in when no account is stored', async () => {
    await startUntilAccount();
    await answer('accountStatus', { loggedIn: false, username: '' });
    expect(text('.login-sub')).toBe('Site hesabınızla giriş yapın');
    expect(root.querySelector('.shell')).toBeNull();
    expect(bridge.has('checkStatus')).toBe(false);
  });

  it('refreshes for a stored account and becomes idle with the status', async () => {
    await startUntilAccount();
    await answer('accountStatus', { loggedIn: true, username: 'Ayla' });
    expect(state()).toBe('loading');
    expect(seen.home?.message).toBe('Güncellemeler kontrol ediliyor…');
    bridge.emit('mh://progress', {
      stage: { kind: 'checkingUpdates' },
      progress: { filesDone: 1, filesTotal: 4, bytesDone: 0, bytesTotal: 0 },
      message: 'Denetleniyor',
    });
    await flush();
    expect(seen.home).toMatchObject({ message: 'Denetleniyor', percent: 25 });
    await answer('checkStatus', STATUS);
    expect(state()).toBe('idle');
    expect(seen.home).toMatchObject({ status: STATUS, progress: null, percent: null, busy: false });
    expect(bridge.take('serverStatus').args).toEqual(['127.0.0.1:25565']);
  });

  it.each<[WrapperName, number]>([
    ['checkUpdate', 0],
    ['loadSettings', 1],
    ['isGameRunning', 3],
    ['accountStatus', 4],
  ])('puts a rejected %s into the error box verbatim', async (name, before) => {
    await mount();
    const steps: [WrapperName, () => Promise<void>][] = [
      ['checkUpdate', () => answer('checkUpdate', NO_UPDATE)],
      ['loadSettings', () => answer('loadSettings', SETTINGS)],
      ['systemInfo', () => answer('systemInfo', SYSTEM)],
      ['isGameRunning', () => answer('isGameRunning', false)],
      ['accountStatus', () => answer('accountStatus', { loggedIn: true, username: 'Ayla' })],
    ];
    for (const [step, send] of steps.slice(0, before)) {
      if (step !== name) await send();
    }
    await refuse(name, 'Bağlantı kurulamadı:\n  ağ yok');
    expect(state()).toBe('error');
    expect(text('.error-box')).toBe('Bağlantı kurulamadı:\n  ağ yok');
  });

  it('puts a failed check_status into the error box and keeps no status', async () => {
    await startUntilAccount();
    await answer('accountStatus', { loggedIn: true, username: 'Ayla' });
    await refuse('checkStatus', 'manifest okunamadı');
    expect(state()).toBe('error');
    expect(text('.error-box')).toBe('manifest okunamadı');
    expect(seen.home?.status).toBeNull();
    expect(bridge.has('serverStatus')).toBe(false);
  });

  it('shows the version chip only once app_version answered', async () => {
    await mount();
    expect(root.querySelector('.version-chip')).toBeNull();
    await answer('appVersion', '0.4.9');
    expect(text('.version-chip')).toBe('v0.4.9');
  });

  it('never shows a version chip when app_version fails', async () => {
    await mount();
    await refuse('appVersion', 'yok');
    expect(root.querySelector('.version-chip')).toBeNull();
    expect(root.querySelector('.error')).toBeNull();
    expect(state()).toBe('loading');
  });

  it('cancels both subscriptions and drops later answers when it goes away', async () => {
    await mount();
    await answer('checkUpdate', NO_UPDATE);
    await act(() => render(null, root));
    expect(bridge.cancelled.sort()).toEqual(['mh://game-closed', 'mh://progress']);
    await answer('loadSettings', SETTINGS);
    await answer('systemInfo', SYSTEM);
    await answer('isGameRunning', false);
    await answer('accountStatus', { loggedIn: true, username: 'Ayla' });
    expect(bridge.has('checkStatus')).toBe(false);
    expect(root.innerHTML).toBe('');
  });
});

describe('AppRoot server state in the title bar', () => {
  it('counts the players a reachable server reports', async () => {
    await startIdle();
    await answer('serverStatus', { online: 23, max: 200, motd: '' });
    expect(text('.server-text')).toBe('23 kişi çevrimiçi');
    expect(root.querySelector('.server-state .dot')?.className).toBe('dot');
  });

  it('says online for a reachable server without a status answer', async () => {
    await startIdle();
    await answer('serverStatus', null);
    expect(text('.server-text')).toBe('Çevrimiçi');
  });

  it('treats a failed server_status as no status', async () => {
    await startIdle();
    await refuse('serverStatus', 'zaman aşımı');
    expect(text('.server-text')).toBe('Çevrimiçi');
    expect(root.querySelector('.error')).toBeNull();
  });

  it('says the server is down when it cannot be reached', async () => {
    await startIdle({ ...STATUS, reachable: false });
    await answer('serverStatus', { online: 5, max: 10, motd: '' });
    expect(text('.server-text')).toBe('Sunucu kapalı');
    expect(root.querySelector('.server-state .dot')?.className).toBe('dot dot-off');
  });
});

describe('AppRoot play and game exit', () => {
  it('plays: working with the earlier message, then running', async () => {
    await startIdle();
    act(() => seen.home!.onPlay());
    await flush();
    expect(state()).toBe('working');
    expect(seen.home).toMatchObject({ busy: true, message: 'Güncellemeler kontrol ediliyor…' });
    bridge.emit('mh://progress', {
      stage: { kind: 'launching' },
      progress: { filesDone: 0, filesTotal: 0, bytesDone: 5, bytesTotal: 8 },
      message: 'Oyun başlatılıyor…',
    });
    await flush();
    expect(seen.home).toMatchObject({ message: 'Oyun başlatılıyor…', percent: 63 });
    await answer('play', null);
    expect(state()).toBe('running');
    expect(seen.home).toMatchObject({ running: true, message: 'Oyun açık.', progress: null });
  });

  it('puts a failed play into the error box and clears it on the next play', async () => {
    await startIdle();
    act(() => seen.home!.onPlay());
    await flush();
    await refuse('play', 'Java bulunamadı');
    expect(state()).toBe('error');
    expect(text('.error-box')).toBe('Java bulunamadı');
    act(() => seen.home!.onPlay());
    await flush();
    expect(state()).toBe('working');
    expect(root.querySelector('.error-box')).toBeNull();
  });

  it('goes idle with "Oyun kapandı." and refreshes when the game closes', async () => {
    await startIdle();
    act(() => seen.home!.onPlay());
    await flush();
    await answer('play', null);
    bridge.emit('mh://game-closed', null);
    await flush();
    expect(state()).toBe('loading');
    expect(seen.home?.message).toBe('Güncellemeler kontrol ediliyor…');
    await answer('checkStatus', STATUS);
    expect(state()).toBe('idle');
  });

  it('clears the progress when the game closes', async () => {
    await startIdle();
    bridge.emit('mh://progress', {
      stage: { kind: 'done' },
      progress: { filesDone: 1, filesTotal: 1, bytesDone: 1, bytesTotal: 1 },
      message: 'Bitti',
    });
    await flush();
    expect(seen.home).toMatchObject({ message: 'Bitti', percent: 100 });
    await act(() => bridge.emit('mh://game-closed'));
    expect(seen.home).toMatchObject({ progress: null, percent: null, busy: true });
  });

  it('leaves the update screen when the game closes', async () => {
    await mount();
    await answer('checkUpdate', OFFER);
    expect(text('.login-sub')).toBe('Güncelleme mevcut');
    bridge.emit('mh://game-closed');
    await flush();
    expect(state()).toBe('loading');
    expect(bridge.has('checkStatus')).toBe(true);
  });

  it('brings the shell back from the sign-in screen when the game closes', async () => {
    await startUntilAccount();
    await answer('accountStatus', { loggedIn: false, username: '' });
    bridge.emit('mh://game-closed');
    await flush();
    expect(state()).toBe('loading');
    await answer('checkStatus', STATUS);
    expect(state()).toBe('idle');
  });

  it('keeps an error text through a later successful refresh', async () => {
    await startIdle();
    act(() => seen.home!.onPlay());
    await flush();
    await refuse('play', 'oyun çöktü');
    bridge.emit('mh://game-closed');
    await flush();
    await answer('checkStatus', STATUS);
    expect(state()).toBe('idle');
    expect(text('.error-box')).toBe('oyun çöktü');
  });
});

describe('AppRoot sign-in, sign-out and settings', () => {
  async function signInFromScreen() {
    await startUntilAccount();
    await answer('accountStatus', { loggedIn: false, username: '' });
    const input = (name: string, value: string) => {
      const field = root.querySelector(`input[name="${name}"]`) as HTMLInputElement;
      field.value = value;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    };
    await act(() => {
      input('username', 'ayla@site');
      input('password', 'gizli');
    });
    await click(root.querySelector('button[type="submit"]'));
    await answer('login', { loggedIn: true, username: 'Ayla', needsTwoFactor: false });
  }

  it('refreshes after sign-in and carries the name into the settings', async () => {
    await signInFromScreen();
    expect(state()).toBe('loading');
    await answer('checkStatus', STATUS);
    await click(root.querySelector('[data-page="ayarlar"]'));
    expect(seen.settings?.account).toBe('Ayla');
    expect(seen.settings?.settings.username).toBe('Ayla');
  });

  it('signs out to the sign-in screen with the page back home', async () => {
    await startIdle();
    await click(root.querySelector('[data-page="ayarlar"]'));
    act(() => seen.settings!.onSignOut());
    await flush();
    await answer('logout', null);
    expect(text('.login-sub')).toBe('Site hesabınızla giriş yapın');
    bridge.emit('mh://game-closed');
    await flush();
    expect(root.querySelector('.rail-btn[aria-current="page"]')?.getAttribute('data-page')).toBe(
      'ana',
    );
    expect(seen.home?.status).toBeNull();
  });

  it('puts a failed sign-out into the error box and stays in the shell', async () => {
    await startIdle();
    await click(root.querySelector('[data-page="ayarlar"]'));
    act(() => seen.settings!.onSignOut());
    await flush();
    await refuse('logout', 'çıkış yapılamadı');
    expect(state()).toBe('error');
    expect(text('.error-box')).toBe('çıkış yapılamadı');
    expect(seen.settings?.account).toBe('Ayla');
  });

  it('applies a settings change at once and saves the whole object unobserved', async () => {
    await startIdle();
    await click(root.querySelector('[data-page="ayarlar"]'));
    const changed = { ...SETTINGS, memoryMb: 6144 };
    act(() => seen.settings!.onChange(changed));
    await flush();
    expect(seen.settings?.settings).toEqual(changed);
    await refuse('saveSettings', 'disk dolu');
    expect(root.querySelector('.error')).toBeNull();
    expect(state()).toBe('idle');
  });

  it('sends the saved settings as they were given', async () => {
    await startIdle();
    await click(root.querySelector('[data-page="ayarlar"]'));
    const changed = { ...SETTINGS, discord: false };
    act(() => seen.settings!.onChange(changed));
    expect(bridge.take('saveSettings').args).toEqual([changed]);
  });

  it('puts a failed open-folder into the error box', async () => {
    await startIdle();
    await click(root.querySelector('[data-page="ayarlar"]'));
    act(() => seen.settings!.onOpenFolder());
    await refuse('openGameFolder', 'klasör yok');
    expect(text('.error-box')).toBe('klasör yok');
  });

  it('keeps the settings page empty until settings and system both answered', async () => {
    await mount();
    await click(root.querySelector('[data-page="ayarlar"]'));
    expect(root.querySelector('[data-page="ayarlar"].page')).toBeNull();
    await answer('checkUpdate', NO_UPDATE);
    await answer('loadSettings', SETTINGS);
    expect(root.querySelector('section[data-page="ayarlar"]')).toBeNull();
    await answer('systemInfo', SYSTEM);
    await answer('isGameRunning', false);
    expect(root.querySelector('section[data-page="ayarlar"]')).not.toBeNull();
  });

  it('raises the mods counter for the home page after a change on the mods page', async () => {
    await startIdle();
    await click(root.querySelector('[data-page="modlar"]'));
    act(() => seen.mods!.onDegisti());
    act(() => seen.mods!.onDegisti());
    await click(root.querySelector('[data-page="ana"]'));
    expect(seen.home?.modTazele).toBe(2);
  });

  it('opens the settings from the home page', async () => {
    await startIdle();
    act(() => seen.home!.onOpenSettings());
    await flush();
    expect(text('.page-label')).toBe('Ayarlar');
    expect(seen.settings).toBeDefined();
  });
});

describe('AppRoot half-hourly update check', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  });

  const half = async () => {
    await act(() => {
      vi.advanceTimersByTime(UPDATE_CHECK_MS);
    });
    await flush();
  };

  it('asks every thirty minutes while idle and shows a newer launcher', async () => {
    await startIdle();
    await act(() => {
      vi.advanceTimersByTime(UPDATE_CHECK_MS - 1);
    });
    expect(bridge.has('checkUpdate')).toBe(false);
    await act(() => {
      vi.advanceTimersByTime(1);
    });
    await answer('checkUpdate', NO_UPDATE);
    expect(state()).toBe('idle');
    await half();
    await answer('checkUpdate', OFFER);
    expect(text('.login-sub')).toBe('Güncelleme mevcut');
  });

  it('ignores a failed periodic check', async () => {
    await startIdle();
    await half();
    await refuse('checkUpdate', 'ağ yok');
    expect(state()).toBe('idle');
    expect(root.querySelector('.error')).toBeNull();
  });

  it('does not ask while the game runs and starts afresh when idle again', async () => {
    await startIdle();
    await act(() => {
      vi.advanceTimersByTime(UPDATE_CHECK_MS / 2);
    });
    act(() => seen.home!.onPlay());
    await flush();
    await answer('play', null);
    await half();
    await half();
    expect(bridge.has('checkUpdate')).toBe(false);
    bridge.emit('mh://game-closed');
    await flush();
    await answer('checkStatus', STATUS);
    await act(() => {
      vi.advanceTimersByTime(UPDATE_CHECK_MS - 1);
    });
    expect(bridge.has('checkUpdate')).toBe(false);
    await act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(bridge.has('checkUpdate')).toBe(true);
  });

  it('does not ask before the first idle', async () => {
    await startUntilAccount();
    await answer('accountStatus', { loggedIn: false, username: '' });
    await half();
    await half();
    expect(bridge.names().filter((name) => name === 'checkUpdate')).toHaveLength(1);
  });
});

describe('AppRoot motion where nothing can be seen', () => {
  const layer = () => root.querySelector('.backdrop-layer');
  const covered = () => layer()?.classList.contains('covered');

  it('keeps the backdrop covered and paused under the shell, uncovered on the sign-in screen', async () => {
    await mount();
    expect(root.querySelector('.shell')).not.toBeNull();
    expect(covered()).toBe(true);
    const under = layer();
    await answer('appVersion', '0.4.9');
    await answer('checkUpdate', NO_UPDATE);
    await answer('loadSettings', SETTINGS);
    await answer('systemInfo', SYSTEM);
    await answer('isGameRunning', false);
    await answer('accountStatus', { loggedIn: false, username: '' });
    expect(root.querySelector('.login')).not.toBeNull();
    expect(covered()).toBe(false);
    // The same layer: its animations go on from where they waited.
    expect(layer()).toBe(under);
  });

  it('covers the backdrop again once the sign-in leads into the shell', async () => {
    await startUntilAccount();
    await answer('accountStatus', { loggedIn: false, username: '' });
    expect(covered()).toBe(false);
    const input = (name: string, value: string) => {
      const field = root.querySelector(`input[name="${name}"]`) as HTMLInputElement;
      field.value = value;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    };
    await act(() => {
      input('username', 'ayla@site');
      input('password', 'gizli');
    });
    await click(root.querySelector('button[type="submit"]'));
    await answer('login', { loggedIn: true, username: 'Ayla', needsTwoFactor: false });
    expect(root.querySelector('.shell')).not.toBeNull();
    expect(covered()).toBe(true);
  });

  it('leaves the backdrop uncovered on the update screen', async () => {
    await mount();
    await answer('appVersion', '0.4.9');
    await answer('checkUpdate', OFFER);
    expect(root.querySelector('.update-box')).not.toBeNull();
    expect(covered()).toBe(false);
  });

  it('marks the page unseen while the window is hidden, for as long as the root lives', async () => {
    const report = (state: DocumentVisibilityState) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
      document.dispatchEvent(new Event('visibilitychange'));
    };
    try {
      await startIdle();
      report('hidden');
      expect(document.documentElement.hasAttribute('data-unseen')).toBe(true);
      report('visible');
      expect(document.documentElement.hasAttribute('data-unseen')).toBe(false);
      report('hidden');
      await act(() => render(null, root));
      expect(document.documentElement.hasAttribute('data-unseen')).toBe(false);
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
  });
});
