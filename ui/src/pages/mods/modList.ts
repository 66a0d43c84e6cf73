// The rules of the mods page that do not depend on drawing: kinds, the state of
// a search hit against what is installed, counts and the short texts.

import type { ContentKind, InstalledItem, SearchHit } from '../../bridge/types';

export const CONTENT_KINDS: readonly { kind: ContentKind; label: string }[] = [
  { kind: 'mod', label: 'Modlar' },
  { kind: 'resourcePack', label: 'Kaynak paketleri' },
  { kind: 'shader', label: 'Shader' },
];

// "sistem": the server brings it; "oyuncu": the player installed it; "yok": neither.
export type HitState = 'sistem' | 'oyuncu' | 'yok';

// Items the catalogue never named carry an empty projectId and match nothing.
export function hitState(hit: SearchHit, installed: readonly InstalledItem[]): HitState {
  const item = installed.find((i) => i.projectId !== '' && i.projectId === hit.projectId);
  if (!item) return 'yok';
  return item.system ? 'sistem' : 'oyuncu';
}

// The player's own items first, then the server's, each group in answer order.
export function installedInShowOrder(installed: readonly InstalledItem[]): InstalledItem[] {
  return [...installed.filter((i) => !i.system), ...installed.filter((i) => i.system)];
}

export function installedCounts(installed: readonly InstalledItem[]) {
  const system = installed.filter((i) => i.system).length;
  return { all: installed.length, system, player: installed.length - system };
}

// One decimal written from whole tenths, so halves round up whatever the float does.
function withOneDecimal(tenths: number): string {
  return `${Math.floor(tenths / 10)}.${tenths % 10}`;
}

// 1,234 → 1.2K, 12,345 → 12K, 2,500,000 → 2.5M.
export function formatDownloads(n: number): string {
  if (n >= 1_000_000) {
    return n < 10_000_000
      ? `${withOneDecimal(Math.round(n / 100_000))}M`
      : `${Math.round(n / 1_000_000)}M`;
  }
  if (n >= 1_000) {
    return n < 10_000 ? `${withOneDecimal(Math.round(n / 100))}K` : `${Math.round(n / 1_000)}K`;
  }
  return String(n);
}

export function folderLabel(folder: string): string {
  if (folder === 'resourcepacks') return 'Kaynak paketi';
  if (folder === 'shaderpacks') return 'Shader';
  return 'Mod';
}

// What the icon box shows when there is no picture.
export function iconLetter(title: string): string {
  const first = [...title.trim()][0];
  return first === undefined ? '?' : first.toUpperCase();
}
