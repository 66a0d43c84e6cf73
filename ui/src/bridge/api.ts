// One wrapper per back-end command, in the order the command table lists them.
// Each sends the command's name and one object of named arguments and hands back
// the answer untouched: no retry, time-out, cache or reshaping.

import { sendCommand, subscribe, windowOp, type Unsubscribe } from './transport';
import type {
  CommandArgs,
  CommandName,
  CommandResult,
  ContentKind,
  EventName,
  EventTable,
  NoArgs,
  Settings,
  WrapperName,
  WrapperResult,
} from './types';

export { assetUrl } from './transport';
export type { Unsubscribe } from './transport';

// A command without arguments is called with its name alone.
type ArgsParam<C extends CommandName> = CommandArgs<C> extends NoArgs ? [] : [CommandArgs<C>];

// The one place an answer takes its type: the command table's result for the
// name sent. The shell hands the value back as the back end wrote it.
function call<C extends CommandName>(cmd: C, ...args: ArgsParam<C>): Promise<CommandResult<C>> {
  const sent: Record<string, unknown> = args[0] ?? {};
  return sendCommand(cmd, sent) as Promise<CommandResult<C>>;
}

export const api = {
  systemInfo: () => call('system_info'),
  appVersion: () => call('app_version'),
  memoryUsage: () => call('memory_usage'),
  loadSettings: () => call('load_settings'),
  saveSettings: (settings: Settings) => call('save_settings', { settings }),
  validateUsername: (name: string) => call('validate_username', { name }),
  checkStatus: () => call('check_status'),
  play: () => call('play'),
  openGameFolder: () => call('open_game_folder'),
  openLink: (id: string) => call('open_link', { id }),
  isGameRunning: () => call('is_game_running'),
  news: () => call('news'),
  profile: () => call('profile'),
  playerSkin: () => call('player_skin'),
  modSearch: (query: string, kind: string, offset = 0) =>
    call('mod_search', { query, kind, offset }),
  modsInstalled: () => call('mods_installed'),
  modInstall: (projectId: string, title: string, iconUrl: string | null, kind: ContentKind) =>
    call('mod_install', { projectId, title, iconUrl, kind }),
  modRemove: (projectId: string) => call('mod_remove', { projectId }),
  discordState: () => call('discord_state'),
  serverStatus: (address: string) => call('server_status', { address }),
  screenshots: () => call('screenshots'),
  gameLog: (limit = 800) => call('game_log', { limit }),
  openPath: (path: string) => call('open_path', { path }),
  checkUpdate: () => call('check_update'),
  installUpdate: () => call('install_update'),
  accountStatus: () => call('account_status'),
  login: (username: string, password: string, code?: string | null) =>
    call('login', { username, password, code: code ? code : null }),
  logout: () => call('logout'),
} satisfies { [W in WrapperName]: (...args: never[]) => Promise<WrapperResult<W>> };

export type Api = typeof api;

function on<E extends EventName>(
  event: E,
  handler: (payload: EventTable[E]) => void,
): Promise<Unsubscribe> {
  return subscribe(event, (payload) => handler(payload as EventTable[E]));
}

export const onProgress = (handler: (payload: EventTable['mh://progress']) => void) =>
  on('mh://progress', handler);

export const onGameClosed = (handler: () => void) => on('mh://game-closed', () => handler());

export const onUpdateProgress = (handler: (payload: EventTable['mh://update-progress']) => void) =>
  on('mh://update-progress', handler);

// The page's own window; callers ignore failures. beginMove hands the pointer
// press to the window manager, which moves the window while it is held.
export const pageWindow = {
  minimize: () => windowOp('minimize'),
  close: () => windowOp('close'),
  beginMove: () => windowOp('start_dragging'),
};
