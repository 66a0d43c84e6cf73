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
