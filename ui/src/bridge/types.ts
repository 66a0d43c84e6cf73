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
  defaultRoot: string | null;
  systemJvmArgs: string;
}

export interface MemoryUsage {
  totalMb: number;
  usedMb: number;
  gameMb: number;
}

export interface StatusReport {
  state: string;
  downloadBytes: number;
  packVersion: string;
  minecraft: string;
  modCount: number;
  server: string;
  reachable: boolean;
  foreignMods: string[];
}

export interface PlayerProfile {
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
  projectId: string | null;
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

export interface LogLine {
  time: string;
  level: string;
  text: string;
}

export interface UpdateCheck {
  available: boolean;
  version: string | null;
  notes: string | null;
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

// Payload of "mh://progress".
export interface ProgressEvent {
  message: string;
  progress: ProgressCounters | null;
}

// Payload of "mh://update-progress"; the later stages carry no byte counts.
export interface UpdateProgressEvent {
  stage: string;
  downloaded?: number;
  total?: number;
}
