// The console's list rules: which log lines show, the counters and when the
// box keeps following the end of the log.

import type { LogLine } from '../../bridge/types';

export type LogFilter = 'hepsi' | 'warn' | 'error';

export const LOG_FILTERS: readonly { filter: LogFilter; label: string }[] = [
  { filter: 'hepsi', label: 'Hepsi' },
  { filter: 'warn', label: 'Uyarı' },
  { filter: 'error', label: 'Hata' },
];

export function visibleLines(
  lines: readonly LogLine[],
  filter: LogFilter,
  search: string,
): LogLine[] {
  const needle = search.trim().toLowerCase();
  return lines.filter(
    (l) =>
      (filter === 'hepsi' || l.level === filter) &&
      (needle === '' || l.text.toLowerCase().includes(needle)),
  );
}

// Over all lines, whatever the filter shows.
export function levelCounts(lines: readonly LogLine[]) {
  let warn = 0;
  let error = 0;
  for (const l of lines) {
    if (l.level === 'warn') warn += 1;
    else if (l.level === 'error') error += 1;
  }
  return { all: lines.length, warn, error };
}

const COUNT = new Intl.NumberFormat('tr-TR');

// 1234 → 1.234
export function formatCount(n: number): string {
  return COUNT.format(n);
}

// The distance from the end below which the box keeps following new lines.
export const STICK_DISTANCE_PX = 40;

export function nearEnd(box: {
  scrollHeight: number;
  scrollTop: number;
  clientHeight: number;
}): boolean {
  return box.scrollHeight - box.scrollTop - box.clientHeight < STICK_DISTANCE_PX;
}
