import { describe, expect, it } from 'vitest';
import { formatLastPlayed, formatPlayTime } from './format';

describe('formatPlayTime', () => {
  it('shows hours and minutes, minutes alone under an hour', () => {
    expect(formatPlayTime(3725)).toBe('1 sa 2 dk');
    expect(formatPlayTime(59)).toBe('0 dk');
    expect(formatPlayTime(600)).toBe('10 dk');
    expect(formatPlayTime(7200)).toBe('2 sa 0 dk');
  });

  it('shows a dash for no play time', () => {
    expect(formatPlayTime(0)).toBe('—');
    expect(formatPlayTime(-5)).toBe('—');
  });
});

describe('formatLastPlayed', () => {
  it('writes day, month, year, hour and minute in two digits', () => {
    const moment = new Date(2025, 2, 5, 14, 7).getTime() / 1000;
    expect(formatLastPlayed(moment)).toBe('05.03.2025 14:07');
  });

  it('shows a dash when never played', () => {
    expect(formatLastPlayed(0)).toBe('—');
  });
});
