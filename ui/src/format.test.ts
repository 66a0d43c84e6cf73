import { describe, expect, it } from 'vitest';
import { formatBytes } from './format';

describe('formatBytes', () => {
  it.each([
    [-5, '0 B'],
    [0, '0 B'],
    [1, '1 B'],
    [0.4, '0 B'],
    [512.6, '513 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5.25 * 1024 * 1024, '5.3 MB'],
    [1073741824, '1.0 GB'],
    [3.5 * 1073741824, '3.5 GB'],
    [2048 * 1073741824, '2048.0 GB'],
  ])('writes %s bytes as %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});
