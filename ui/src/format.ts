const UNITS = ['B', 'KB', 'MB', 'GB'] as const;

// A byte count for people: whole bytes, else one decimal in KB, MB or GB.
export function formatBytes(n: number): string {
  if (n <= 0) return '0 B';
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${Math.round(value)} B`;
  return `${value.toFixed(1)} ${UNITS[unit]}`;
}
