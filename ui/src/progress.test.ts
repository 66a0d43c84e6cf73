import { describe, expect, it } from 'vitest';
import { downloadPercent, progressPercent } from './progress';

const counters = (
  bytesDone: number,
  bytesTotal: number,
  filesDone: number,
  filesTotal: number,
) => ({
  bytesDone,
  bytesTotal,
  filesDone,
  filesTotal,
});

describe('progressPercent', () => {
  it('has no percentage without counters', () => {
    expect(progressPercent(null)).toBeNull();
  });

  it('has no percentage when both totals are zero', () => {
    expect(progressPercent(counters(0, 0, 0, 0))).toBeNull();
  });

  it.each([
    [counters(1, 3, 0, 0), 33],
    [counters(1, 200, 9, 10), 1],
    [counters(1, 8, 0, 0), 13],
    [counters(5, 1000, 0, 0), 1],
    [counters(3, 8, 0, 0), 38],
    [counters(30, 30, 0, 1), 100],
    [counters(45, 30, 0, 0), 100],
  ])('counts bytes when their total is known: %o gives %i', (progress, percent) => {
    expect(progressPercent(progress)).toBe(percent);
  });

  it('falls back to files when the byte total is unknown', () => {
    expect(progressPercent(counters(500, 0, 1, 8))).toBe(13);
    expect(progressPercent(counters(0, 0, 7, 7))).toBe(100);
    expect(progressPercent(counters(0, 0, 9, 7))).toBe(100);
  });

  it('rounds halves upward', () => {
    expect(progressPercent(counters(1, 200, 0, 0))).toBe(1);
    expect(progressPercent(counters(5, 8, 0, 0))).toBe(63);
    expect(progressPercent(counters(0, 0, 1, 40))).toBe(3);
  });
});

describe('downloadPercent', () => {
  it('is unknown while the length is unknown', () => {
    expect(downloadPercent(4096, 0)).toBeNull();
  });

  it('caps at one hundred and rounds halves upward', () => {
    expect(downloadPercent(1, 8)).toBe(13);
    expect(downloadPercent(0, 8)).toBe(0);
    expect(downloadPercent(9, 8)).toBe(100);
  });
});
