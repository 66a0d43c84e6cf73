// The records the back-end commands answer with, keys as the back end writes them.

export type CloseBehaviour = 'hide' | 'keep' | 'exit';
export type GpuPreference = 'auto' | 'highPerformance' | 'powerSaving';
export type ContentKind = 'mod' | 'resourcePack' | 'shader';

export interface Settings {
  username: string;
  memoryMb: number;
  closeBehaviour: CloseBehaviour;
  gpu: GpuPreference;
  gameRoot: string;
  fullscreen: boolean;
  width: number;
  height: number;
  discord: boolean;
  jvmArgs: string;
}

export interface SystemInfo {
  totalMemoryMb: number;
  recommendedMemoryMb: number;
  maxMemoryMb: number;
  cpuCount: number;
  // null when there is no data folder.
  defaultRoot: string | null;
  // Put first among the game's JVM arguments.
  systemJvmArgs: string[];
}

export interface MemoryUsage {
  totalMb: number;
  usedMb: number;
  gameMb: number;
}

export type InstallState = 'install' | 'update' | 'play';

export interface StatusReport {
  state: InstallState;
  downloadBytes: number;
  packVersion: string;
  minecraft: string;
  modCount: number;
  server: string;
  reachable: boolean;
  foreignMods: string[];
}

export interface PlayerProfile {
  // "" when no account is stored.
  username: string;
  totalSeconds: number;
  sessions: number;
  lastPlayed: number;
}

export interface Skin {
  dataUri: string;
  premium: boolean;
  slim: boolean;
}

export interface NewsPost {
  title: string;
  description: string;
  image: string | null;
  url: string;
  publishedAt: string;
  author: string;
}

export interface SearchHit {
  projectId: string;
  slug: string;
  title: string;
  description: string;
  author: string;
  downloads: number;
  iconUrl: string | null;
  categories: string[];
}

export interface InstalledItem {
  title: string;
  file: string;
  system: boolean;
  // "" for a jar the catalogue has not named.
  projectId: string;
  iconUrl: string | null;
  folder: string;
}

export interface PresenceState {
  connected: boolean;
  message: string;
}

export interface ServerStatus {
  online: number;
  max: number;
  motd: string;
}

export interface Screenshot {
  name: string;
  path: string;
  size: number;
  modified: number;
}

export type LogLevel = 'error' | 'warn' | 'debug' | 'info';

export interface LogLine {
  // "" when the line has no time stamp.
  time: string;
  level: LogLevel;
  text: string;
}

export interface UpdateCheck {
  available: boolean;
  // "" when no newer release exists.
  version: string;
  notes: string;
  offline: boolean;
}

export interface AccountStatus {
  loggedIn: boolean;
  username: string;
}

export interface LoginResult {
  loggedIn: boolean;
  username: string;
  needsTwoFactor: boolean;
}

export interface ProgressCounters {
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
}

// Which step of an install or play run reported; only a pack download says more.
export type ProgressStage =
  | {
      kind:
        | 'checkingUpdates'
        | 'preparingRuntime'
        | 'downloadingRuntime'
        | 'installingJava'
        | 'syncingMods'
        | 'syncingOverlay'
        | 'checkingPack'
        | 'applyingPack'
        | 'launching'
        | 'done';
    }
  | {
      kind: 'downloadingPack';
      // The whole archive rather than file by file.
      full: boolean;
      files: number;
    };

// Payload of "mh://progress".
export interface ProgressEvent {
  stage: ProgressStage;
  progress: ProgressCounters;
  message: string;
}

// Payload of "mh://update-progress": byte counts only while downloading.
export type UpdateProgressEvent =
  | { downloaded: number; stage: 'indiriliyor'; total: number }
  | { stage: 'kuruluyor' | 'yeniden-basliyor' };

// The back end's commands, keyed by their wire names: what each is sent and what
// it answers. The wrappers in api.ts and the test stand-in are typed from here.
interface Command<Args, Result> {
  args: Args;
  result: Result;
}

// A command that takes no arguments is sent an empty object.
export type NoArgs = Record<string, never>;

export interface CommandTable {
  system_info: Command<NoArgs, SystemInfo>;
  app_version: Command<NoArgs, string>;
  memory_usage: Command<NoArgs, MemoryUsage>;
  load_settings: Command<NoArgs, Settings>;
  save_settings: Command<{ settings: Settings }, null>;
  validate_username: Command<{ name: string }, null>;
  check_status: Command<NoArgs, StatusReport>;
  play: Command<NoArgs, null>;
  open_game_folder: Command<NoArgs, null>;
  open_link: Command<{ id: string }, null>;
  is_game_running: Command<NoArgs, boolean>;
  news: Command<NoArgs, NewsPost[]>;
  profile: Command<NoArgs, PlayerProfile>;
  player_skin: Command<NoArgs, Skin | null>;
  mod_search: Command<{ query: string; kind: string; offset: number }, SearchHit[]>;
  mods_installed: Command<NoArgs, InstalledItem[]>;
  mod_install: Command<
    { projectId: string; title: string; iconUrl: string | null; kind: ContentKind },
    string
  >;
  mod_remove: Command<{ projectId: string }, null>;
  discord_state: Command<NoArgs, PresenceState>;
  server_status: Command<{ address: string }, ServerStatus | null>;
  screenshots: Command<NoArgs, Screenshot[]>;
  game_log: Command<{ limit: number }, LogLine[]>;
  open_path: Command<{ path: string }, null>;
  check_update: Command<NoArgs, UpdateCheck>;
  install_update: Command<NoArgs, null>;
  account_status: Command<NoArgs, AccountStatus>;
  login: Command<{ username: string; password: string; code: string | null }, LoginResult>;
  logout: Command<NoArgs, null>;
}

export type CommandName = keyof CommandTable;
export type CommandArgs<C extends CommandName> = CommandTable[C]['args'];
export type CommandResult<C extends CommandName> = CommandTable[C]['result'];

// The page's name for each command, in the order the wrappers are declared.
export const WRAPPERS = {
  systemInfo: 'system_info',
  appVersion: 'app_version',
  memoryUsage: 'memory_usage',
  loadSettings: 'load_settings',
  saveSettings: 'save_settings',
  validateUsername: 'validate_username',
  checkStatus: 'check_status',
  play: 'play',
  openGameFolder: 'open_game_folder',
  openLink: 'open_link',
  isGameRunning: 'is_game_running',
  news: 'news',
  profile: 'profile',
  playerSkin: 'player_skin',
  modSearch: 'mod_search',
  modsInstalled: 'mods_installed',
  modInstall: 'mod_install',
  modRemove: 'mod_remove',
  discordState: 'discord_state',
  serverStatus: 'server_status',
  screenshots: 'screenshots',
  gameLog: 'game_log',
  openPath: 'open_path',
  checkUpdate: 'check_update',
  installUpdate: 'install_update',
  accountStatus: 'account_status',
  login: 'login',
  logout: 'logout',
} as const satisfies Record<string, CommandName>;

export type WrapperName = keyof typeof WRAPPERS;
export type WrapperCommand<W extends WrapperName> = (typeof WRAPPERS)[W];
export type WrapperResult<W extends WrapperName> = CommandResult<WrapperCommand<W>>;

// The events the shell sends and what each carries.
export interface EventTable {
  'mh://progress': ProgressEvent;
  // The payload is not read.
  'mh://game-closed': unknown;
  'mh://update-progress': UpdateProgressEvent;
}

export type EventName = keyof EventTable;
