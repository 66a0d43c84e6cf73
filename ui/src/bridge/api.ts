// One wrapper per back-end command, in the order the command table lists them.
// Each sends the command's name and one object of named arguments and hands back
// the answer untouched: no retry, time-out, cache or reshaping.

import { sendCommand, subscribe, windowOp, type Unsubscribe } from './transport';
import type {
  AccountStatus,
  ContentKind,
  InstalledItem,
  LogLine,
  LoginResult,
  MemoryUsage,
  NewsPost,
  PlayerProfile,
  PresenceState,
  ProgressEvent,
  Screenshot,
  SearchHit,
  ServerStatus,
  Settings,
  Skin,
  StatusReport,
  SystemInfo,
  UpdateCheck,
  UpdateProgressEvent,
} from './types';

export { assetUrl } from './transport';
export type { Unsubscribe } from './transport';

function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return sendCommand(cmd, args) as Promise<T>;
}

export const api = {
  systemInfo: () => call<SystemInfo>('system_info'),
  appVersion: () => call<string>('app_version'),
  memoryUsage: () => call<MemoryUsage>('memory_usage'),
  loadSettings: () => call<Settings>('load_settings'),
  saveSettings: (settings: Settings) => call<null>('save_settings', { settings }),
  validateUsername: (name: string) => call<null>('validate_username', { name }),
  checkStatus: () => call<StatusReport>('check_status'),
  play: () => call<null>('play'),
  openGameFolder: () => call<null>('open_game_folder'),
  openLink: (id: string) => call<null>('open_link', { id }),
  isGameRunning: () => call<boolean>('is_game_running'),
  news: () => call<NewsPost[]>('news'),
  profile: () => call<PlayerProfile>('profile'),
  playerSkin: () => call<Skin | null>('player_skin'),
  modSearch: (query: string, kind: string, offset = 0) =>
    call<SearchHit[]>('mod_search', { query, kind, offset }),
  modsInstalled: () => call<InstalledItem[]>('mods_installed'),
  modInstall: (projectId: string, title: string, iconUrl: string | null, kind: ContentKind) =>
    call<string>('mod_install', { projectId, title, iconUrl, kind }),
  modRemove: (projectId: string) => call<null>('mod_remove', { projectId }),
  discordState: () => call<PresenceState>('discord_state'),
  serverStatus: (address: string) => call<ServerStatus | null>('server_status', { address }),
  screenshots: () => call<Screenshot[]>('screenshots'),
  gameLog: (limit = 800) => call<LogLine[]>('game_log', { limit }),
  openPath: (path: string) => call<null>('open_path', { path }),
  checkUpdate: () => call<UpdateCheck>('check_update'),
  installUpdate: () => call<null>('install_update'),
  accountStatus: () => call<AccountStatus>('account_status'),
  login: (username: string, password: string, code?: string | null) =>
    call<LoginResult>('login', { username, password, code: code ? code : null }),
  logout: () => call<null>('logout'),
};

export const onProgress = (handler: (payload: ProgressEvent) => void): Promise<Unsubscribe> =>
  subscribe('mh://progress', (payload) => handler(payload as ProgressEvent));

export const onGameClosed = (handler: () => void): Promise<Unsubscribe> =>
  subscribe('mh://game-closed', () => handler());

export const onUpdateProgress = (
  handler: (payload: UpdateProgressEvent) => void,
): Promise<Unsubscribe> =>
  subscribe('mh://update-progress', (payload) => handler(payload as UpdateProgressEvent));

// The page's own window; callers ignore failures. beginMove hands the pointer
// press to the window manager, which moves the window while it is held.
export const pageWindow = {
  minimize: () => windowOp('minimize'),
  close: () => windowOp('close'),
  beginMove: () => windowOp('start_dragging'),
};
