import type { ProgressCounters } from './bridge/types';

// Whole percent of a capped ratio, halves upward; none without a total.
function percentOf(done: number, total: number): number {
  return Math.min(100, Math.round((done * 100) / total));
}

// The home bar's percentage: bytes when their total is known, else files.
export function progressPercent(progress: ProgressCounters | null): number | null {
  if (!progress) return null;
  if (progress.bytesTotal > 0) return percentOf(progress.bytesDone, progress.bytesTotal);
  if (progress.filesTotal > 0) return percentOf(progress.filesDone, progress.filesTotal);
  return null;
}

// The update download's percentage; none while its length is unknown.
export function downloadPercent(downloaded: number, total: number): number | null {
  return total > 0 ? percentOf(downloaded, total) : null;
}
