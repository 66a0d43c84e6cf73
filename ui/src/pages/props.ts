// What the root hands each page. Pages are created when shown and dropped when
// left, so each visit reads its data afresh.

import type { ProgressCounters, Settings, StatusReport, SystemInfo } from '../bridge/types';

export type PageId = 'ana' | 'profil' | 'modlar' | 'galeri' | 'konsol' | 'ayarlar';

export interface HomePageProps {
  status: StatusReport | null;
  message: string;
  progress: ProgressCounters | null;
  percent: number | null;
  busy: boolean;
  running: boolean;
  onPlay: () => void;
  onOpenSettings: () => void;
  modTazele: number;
}

export interface ProfilePageProps {
  status: StatusReport | null;
}

export interface ModsPageProps {
  status: StatusReport | null;
  onDegisti: () => void;
}

export interface ConsolePageProps {
  running: boolean;
}

export interface SettingsPageProps {
  settings: Settings;
  system: SystemInfo;
  account: string;
  onChange: (settings: Settings) => void;
  onOpenFolder: () => void;
  onSignOut: () => void;
}
