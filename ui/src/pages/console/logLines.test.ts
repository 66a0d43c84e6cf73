import { describe, expect, it } from 'vitest';
import type { LogLevel, LogLine } from '../../bridge/types';
import { formatCount, levelCounts, nearEnd, visibleLines } from './logLines';

const line = (level: LogLevel, text: string): LogLine => ({ time: '12:00:00', level, text });

const log = [
  line('info', '[12:00:00] [main/INFO]: Loading Minecraft'),
  line('warn', '[12:00:01] [Render thread/WARN]: Missing sound'),
  line('error', '[12:00:02] [Server thread/ERROR]: Chunk failed'),
  line('debug', '[12:00:03] [main/DEBUG]: tick'),
  line('warn', '[12:00:04] [main/WARN]: Chunk slow'),
];
const texts = (list: LogLine[]) => list.map((l) => l.text);

describe('visibleLines', () => {
  it('keeps every line for "hepsi" and one level for "warn" and "error"', () => {
    expect(visibleLines(log, 'hepsi', '')).toHaveLength(5);
    expect(texts(visibleLines(log, 'warn', ''))).toEqual([log[1].text, log[4].text]);
    expect(texts(visibleLines(log, 'error', ''))).toEqual([log[2].text]);
  });

  it('then keeps lines whose text holds the trimmed search, case aside', () => {
    expect(texts(visibleLines(log, 'hepsi', ' CHUNK '))).toEqual([log[2].text, log[4].text]);
    expect(texts(visibleLines(log, 'warn', 'chunk'))).toEqual([log[4].text]);
    expect(visibleLines(log, 'hepsi', '   ')).toHaveLength(5);
  });

  it('shows nothing for "warn" when there are only debug and info lines', () => {
    expect(visibleLines([log[0], log[3]], 'warn', '')).toEqual([]);
  });
});

describe('levelCounts', () => {
  it('counts all lines, the warnings and the errors', () => {
    expect(levelCounts(log)).toEqual({ all: 5, warn: 2, error: 1 });
    expect(levelCounts([])).toEqual({ all: 0, warn: 0, error: 0 });
  });
});

describe('formatCount', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1234, '1.234'],
    [4000, '4.000'],
    [1234567, '1.234.567'],
  ])('writes %d as %s', (n, text) => {
    expect(formatCount(n)).toBe(text);
  });
});

describe('nearEnd', () => {
  const box = (fromEnd: number) => ({
    scrollHeight: 1000,
    clientHeight: 372,
    scrollTop: 628 - fromEnd,
  });

  it('keeps following 39 px above the end and stops at 40 px', () => {
    expect(nearEnd(box(0))).toBe(true);
    expect(nearEnd(box(39))).toBe(true);
    expect(nearEnd(box(40))).toBe(false);
    expect(nearEnd(box(300))).toBe(false);
  });

  it('counts a box whose content fits as at the end', () => {
    expect(nearEnd({ scrollHeight: 100, clientHeight: 372, scrollTop: 0 })).toBe(true);
  });
});
