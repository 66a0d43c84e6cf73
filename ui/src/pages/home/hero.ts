// What the home hero shows, worked out from the root's state so the page only
// draws it.

import { formatBytes } from '../../format';
import type { ProgressCounters, StatusReport } from '../../bridge/types';

// Shown while check_status has not answered yet.
export const FALLBACK_MINECRAFT = '1.21.4';

export interface HeroInput {
  status: StatusReport | null;
  message: string;
  progress: ProgressCounters | null;
  percent: number | null;
  busy: boolean;
  running: boolean;
}

export interface PlayButtonState {
  label: string;
  subLabel: string;
  disabled: boolean;
}

export function playLabel(state: string): string {
  switch (state) {
    case 'install':
      return 'YÜKLE';
    case 'update':
      return 'GÜNCELLE';
    case 'play':
      return 'OYNA';
    default:
      return '';
  }
}

export function minecraftVersion(status: StatusReport | null): string {
  return status ? status.minecraft : FALLBACK_MINECRAFT;
}

export function playButtonState(input: HeroInput): PlayButtonState {
  const { status, busy, running } = input;
  let label: string;
  if (running) label = 'OYUNDA';
  else if (busy || !status) label = '…';
  else label = playLabel(status.state);
  return {
    label,
    subLabel: `Minecraft ${minecraftVersion(status)} · Fabric`,
    disabled: busy || running || !status || !status.reachable,
  };
}

// The idle hero line; null when the state has nothing to say.
export function heroMessage(status: StatusReport): string | null {
  if (!status.reachable) return 'Sunucuya ulaşılamıyor — internet bağlantınızı kontrol edin.';
  switch (status.state) {
    case 'install':
      return `Kurulum gerekiyor — yaklaşık ${formatBytes(status.downloadBytes)} inecek.`;
    case 'update':
      return `Güncelleme var — yaklaşık ${formatBytes(status.downloadBytes)} inecek.`;
    case 'play':
      return 'Her şey hazır.';
    default:
      return null;
  }
}

export function messageLine(input: HeroInput): string {
  if (input.busy || input.running) return input.message;
  if (input.status) return heroMessage(input.status) ?? '';
  return '';
}

// Without counts the track is drawn full, idle included.
export function trackPercent(percent: number | null): number {
  return percent ?? 100;
}

export function byteLine(input: HeroInput): string | null {
  const { busy, progress } = input;
  if (!busy || !progress || progress.bytesTotal <= 0) return null;
  return `${formatBytes(progress.bytesDone)} / ${formatBytes(progress.bytesTotal)}`;
}

export interface QuickStatValue {
  caption: string;
  value: string;
  second: string;
  ok: boolean;
}

export function quickStats(
  status: StatusReport | null,
  installed: number | null,
): QuickStatValue[] {
  const ready = status?.state === 'play';
  const reachable = status?.reachable === true;
  return [
    { caption: 'Sürüm', value: minecraftVersion(status), second: 'Fabric', ok: false },
    {
      caption: 'Kaynak paketi',
      value: ready ? 'Aktif' : 'Yüklenecek',
      second: ready ? 'güncel' : 'oyuna girerken',
      ok: ready,
    },
    {
      caption: 'Mod',
      value: installed === null ? '—' : String(installed),
      second: 'kurulu',
      ok: false,
    },
    {
      caption: 'Sunucu',
      value: reachable ? 'Açık' : 'Kapalı',
      second: 'Morven Hald',
      ok: reachable,
    },
  ];
}
