// The gallery's list rules: which screenshots show, in what order, and the
// texts under them.

import type { Screenshot } from '../../bridge/types';

export type ShotSort = 'yeni' | 'eski' | 'boyut';

export const SHOT_SORTS: readonly { sort: ShotSort; label: string }[] = [
  { sort: 'yeni', label: 'En yeni' },
  { sort: 'eski', label: 'En eski' },
  { sort: 'boyut', label: 'Boyut' },
];

// The back end sends the newest first, so "yeni" is the order received.
export function visibleShots(
  shots: readonly Screenshot[],
  search: string,
  sort: ShotSort,
): Screenshot[] {
  const needle = search.trim().toLowerCase();
  const found =
    needle === '' ? [...shots] : shots.filter((s) => s.name.toLowerCase().includes(needle));
  if (sort === 'eski') return found.reverse();
  // Array.prototype.sort is stable, so equal sizes keep newest first.
  if (sort === 'boyut') return found.sort((a, b) => b.size - a.size);
  return found;
}

// The folder holding a path, for either separator; the path itself when it has
// no folder part or its only separator leads it.
export function parentDir(path: string): string {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  return cut <= 0 ? path : path.slice(0, cut);
}

const DATE_TIME = new Intl.DateTimeFormat('tr-TR', {
  day: '2-digit',
  month: '2-digit',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
});

// Unix seconds as 05.03.2025 14:07 in local time; 0 means unknown.
export function formatDateTime(seconds: number): string {
  if (seconds === 0) return '';
  return DATE_TIME.format(new Date(seconds * 1000));
}
