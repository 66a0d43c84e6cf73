import { describe, expect, it } from 'vitest';
import type { Settings, SystemInfo } from '../../bridge/types';
import {
  chosenMemoryMb,
  fullJvmList,
  GAUGE_CIRCUMFERENCE,
  gameFolderText,
  gameMemoryText,
  gaugeFraction,
  gb,
  memoryFigures,
  parseResolution,
  RESOLUTION_CHOICES,
  shownChoice,
  sliderFillPercent,
} from './rules';

const SETTINGS: Settings = {
  username: 'Ayla',
  memoryMb: 0,
  closeBehaviour: 'hide',
  gpu: 'auto',
  gameRoot: '',
  fullscreen: false,
  width: 0,
  height: 0,
  discord: true,
  jvmArgs: '',
};

const SYSTEM: SystemInfo = {
  totalMemoryMb: 16384,
  recommendedMemoryMb: 6553,
  maxMemoryMb: 9830,
  cpuCount: 8,
  defaultRoot: '/home/ayla/.local/share/Morvenhald',
  systemJvmArgs: ['--add-modules', 'jdk.incubator.vector'],
};

describe('gb', () => {
  it.each([
    [6400, '6.3'],
    [6553, '6.4'],
    [16384, '16.0'],
    [2048, '2.0'],
    [0, '0.0'],
    [1075, '1.0'],
    [1127, '1.1'],
    [9830, '9.6'],
  ])('writes %i MB as %s GB, halves rounded upward', (mb, text) => {
    expect(gb(mb)).toBe(text);
  });
});

describe('resolutions', () => {
  it('offer the game default first, then the sizes with a multiplication sign', () => {
    expect(RESOLUTION_CHOICES).toEqual([
      { value: '0x0', label: 'Oyunun varsayılanı' },
      { value: '1280x720', label: '1280 × 720' },
      { value: '1600x900', label: '1600 × 900' },
      { value: '1920x1080', label: '1920 × 1080' },
      { value: '2560x1440', label: '2560 × 1440' },
    ]);
  });

  it('split a chosen value into width and height numbers', () => {
    expect(parseResolution('1920x1080')).toEqual({ width: 1920, height: 1080 });
    expect(parseResolution('0x0')).toEqual({ width: 0, height: 0 });
  });

  it('show a stored size that is not offered as the first choice', () => {
    expect(shownChoice('1024x768', RESOLUTION_CHOICES)).toBe('0x0');
    expect(shownChoice('1600x900', RESOLUTION_CHOICES)).toBe('1600x900');
  });
});

describe('memory', () => {
  it('reads automatic as the recommendation and a stored value as itself', () => {
    expect(chosenMemoryMb(SETTINGS, SYSTEM)).toBe(6553);
    expect(chosenMemoryMb({ ...SETTINGS, memoryMb: 4096 }, SYSTEM)).toBe(4096);
  });

  it('fills the slider track from 2 GB to the maximum, clamped', () => {
    expect(sliderFillPercent(2048, 10240)).toBe(0);
    expect(sliderFillPercent(6144, 10240)).toBe(50);
    expect(sliderFillPercent(10240, 10240)).toBe(100);
    expect(sliderFillPercent(20000, 10240)).toBe(100);
    expect(sliderFillPercent(1024, 10240)).toBe(0);
  });

  it('does not divide by zero when the maximum is the minimum', () => {
    expect(sliderFillPercent(2048, 2048)).toBe(0);
    expect(sliderFillPercent(2560, 2048)).toBe(100);
  });

  it('takes the system total before the first answer and when the answer says 0', () => {
    expect(memoryFigures(null, SYSTEM)).toEqual({ total: 16384, used: 0, game: 0 });
    expect(memoryFigures({ totalMb: 0, usedMb: 5000, gameMb: 0 }, SYSTEM)).toEqual({
      total: 16384,
      used: 5000,
      game: 0,
    });
    expect(memoryFigures({ totalMb: 32000, usedMb: 9000, gameMb: 3100 }, SYSTEM)).toEqual({
      total: 32000,
      used: 9000,
      game: 3100,
    });
  });

  it('gives each ring its share of the total, clamped to the whole ring', () => {
    expect(gaugeFraction(4096, 16384)).toBe(0.25);
    expect(gaugeFraction(20000, 16384)).toBe(1);
    expect(gaugeFraction(5, 0)).toBe(1);
    expect(gaugeFraction(0, 0)).toBe(0);
    expect(GAUGE_CIRCUMFERENCE).toBeCloseTo(289.03, 2);
  });

  it('writes the game memory only while the game uses some', () => {
    expect(gameMemoryText(0)).toBe('—');
    expect(gameMemoryText(3100)).toBe('3.0 GB');
  });
});

describe('the full argument list', () => {
  it('puts the fixed arguments first and splits the own ones at runs of white space', () => {
    expect(
      fullJvmList(['--add-modules', 'jdk.incubator.vector'], '  -Xss2m \n\t -XX:+UseG1GC '),
    ).toBe('--add-modules jdk.incubator.vector -Xss2m -XX:+UseG1GC');
  });

  it('says there are none when both are empty', () => {
    expect(fullJvmList([], '')).toBe('(argüman yok)');
    expect(fullJvmList([], '  \n ')).toBe('(argüman yok)');
  });

  it('shows the own arguments alone when there are no fixed ones', () => {
    expect(fullJvmList([], '-Xss2m')).toBe('-Xss2m');
  });
});

describe('the game folder text', () => {
  it('shows the chosen root, else the data folder, else a question mark', () => {
    expect(gameFolderText({ ...SETTINGS, gameRoot: '/oyun' }, SYSTEM)).toBe('/oyun');
    expect(gameFolderText(SETTINGS, SYSTEM)).toBe('/home/ayla/.local/share/Morvenhald');
    expect(gameFolderText(SETTINGS, { ...SYSTEM, defaultRoot: null })).toBe('?');
  });
});
