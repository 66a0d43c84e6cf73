/// <reference types="node" />
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

// The eight motes' rules are written out by hand in the style sheet; each must
// follow the placement and timing formulas for its index.
const sheet = readFileSync(path.join(import.meta.dirname, 'app.css'), 'utf8');

function moteRule(i: number): Record<string, string> {
  const block = new RegExp(`\\.mote:nth-child\\(${i + 1}\\)\\s*\\{([^}]*)\\}`).exec(sheet);
  if (!block) throw new Error(`no rule for mote ${i}`);
  return Object.fromEntries(
    block[1]
      .split(';')
      .map((line) => line.trim())
      .filter(Boolean)
      .map((line) => line.split(':').map((part) => part.trim()) as [string, string]),
  );
}

// Plus zero: -0 and 0 are the same place.
const round = (n: number) => Math.round(n * 1000) / 1000 + 0;

describe('the motes of the backdrop', () => {
  it.each([0, 1, 2, 3, 4, 5, 6, 7])('places and times mote %i by the formulas', (i) => {
    const rule = moteRule(i);
    expect(parseFloat(rule.left)).toBe(round((12.5 * i + ((37 * i) % 9)) % 100));
    expect(parseFloat(rule['--life'])).toBe(16 + ((5 * i) % 11));
    expect(parseFloat(rule['--wait'])).toBe(round(-3.1 * i));
    expect(parseFloat(rule['--drift'])).toBe(((i % 3) - 1) * 26);
    expect(parseFloat(rule['--scale'])).toBe(round(0.7 + 0.22 * (i % 4)));
  });

  it('has no rule for a ninth mote', () => {
    expect(sheet).not.toMatch(/\.mote:nth-child\(9\)/);
  });
});
