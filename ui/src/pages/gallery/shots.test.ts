import { describe, expect, it } from 'vitest';
import type { Screenshot } from '../../bridge/types';
import { formatDateTime, parentDir, visibleShots } from './shots';

const shot = (name: string, size: number, modified = 0): Screenshot => ({
  name,
  path: `/g/screenshots/${name}`,
  size,
  modified,
});

// As the back end answers: newest first.
const received = [
  shot('2026-12-03_Kale.png', 300),
  shot('2026-12-02_orman.png', 500),
  shot('2026-12-01_kale-gece.jpg', 300),
  shot('2026-11-30_deniz.png', 100),
];
const names = (list: Screenshot[]) => list.map((s) => s.name);

describe('visibleShots', () => {
  it('keeps the received order for "yeni" and reverses it for "eski"', () => {
    expect(names(visibleShots(received, '', 'yeni'))).toEqual(names(received));
    expect(names(visibleShots(received, '', 'eski'))).toEqual(names(received).reverse());
  });

  it('orders "boyut" largest first, equal sizes keeping newest first', () => {
    expect(names(visibleShots(received, '', 'boyut'))).toEqual([
      '2026-12-02_orman.png',
      '2026-12-03_Kale.png',
      '2026-12-01_kale-gece.jpg',
      '2026-11-30_deniz.png',
    ]);
  });

  it('filters by name without regard to case, the search text trimmed', () => {
    expect(names(visibleShots(received, '  KALE ', 'yeni'))).toEqual([
      '2026-12-03_Kale.png',
      '2026-12-01_kale-gece.jpg',
    ]);
    expect(names(visibleShots(received, 'kale', 'eski'))).toEqual([
      '2026-12-01_kale-gece.jpg',
      '2026-12-03_Kale.png',
    ]);
  });

  it('filters nothing for a search of spaces only', () => {
    expect(names(visibleShots(received, '   ', 'yeni'))).toEqual(names(received));
  });

  it('leaves the received list untouched', () => {
    const copy = [...received];
    visibleShots(received, '', 'eski');
    visibleShots(received, '', 'boyut');
    expect(received).toEqual(copy);
  });
});

describe('parentDir', () => {
  it.each([
    ['/home/a/game/screenshots/x.png', '/home/a/game/screenshots'],
    ['C:\\Oyun\\game\\screenshots\\x.png', 'C:\\Oyun\\game\\screenshots'],
    ['C:\\Oyun/game\\x.png', 'C:\\Oyun/game'],
    ['C:/Oyun\\game/x.png', 'C:/Oyun\\game'],
    ['x.png', 'x.png'],
    ['/x.png', '/x.png'],
    ['', ''],
  ])('gives %s the folder %s', (path, folder) => {
    expect(parentDir(path)).toBe(folder);
  });
});

describe('formatDateTime', () => {
  it('gives an empty text for 0', () => {
    expect(formatDateTime(0)).toBe('');
  });

  it('writes day, month, full year, hour and minute with two digits in local time', () => {
    const moment = new Date(2025, 2, 5, 14, 7, 42);
    expect(formatDateTime(moment.getTime() / 1000)).toBe('05.03.2025 14:07');
    expect(formatDateTime(new Date(2026, 11, 31, 9, 5).getTime() / 1000)).toBe('31.12.2026 09:05');
  });
});
