/// <reference types="node" />
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';

// The font faces' character ranges against the subset files they name. Each
// WOFF2 file has a WOFF sibling of the same subset in the package, whose tables
// are plainly deflated, so the character map is read from that one.
const sheet = readFileSync(path.join(import.meta.dirname, 'fonts.css'), 'utf8');
const modules = path.join(import.meta.dirname, '..', '..', 'node_modules');

interface Face {
  family: string;
  weight: string;
  file: string;
  ranges: [number, number][];
}

function faces(): Face[] {
  return [...sheet.matchAll(/@font-face\s*\{([^}]*)\}/g)].map(([, body]) => {
    const value = (name: string) => new RegExp(`${name}:\\s*([^;]+);`).exec(body)?.[1] ?? '';
    const ranges = value('unicode-range')
      .split(',')
      .map((part) => part.trim().replace(/^U\+/i, ''))
      .map((part) => {
        const [from, to = from] = part.split('-');
        return [parseInt(from, 16), parseInt(to, 16)] as [number, number];
      });
    return {
      family: value('font-family').replace(/['"]/g, ''),
      weight: value('font-weight'),
      file: /url\('([^']+)'\)/.exec(body)?.[1] ?? '',
      ranges,
    };
  });
}

// The characters a WOFF file maps (its cmap's format 4 and 12 subtables).
function mappedCharacters(woff: Buffer): Set<number> {
  const count = woff.readUInt16BE(12);
  let cmap: Buffer | null = null;
  for (let i = 0; i < count; i += 1) {
    const at = 44 + i * 20;
    if (woff.toString('latin1', at, at + 4) !== 'cmap') continue;
    const offset = woff.readUInt32BE(at + 4);
    const stored = woff.readUInt32BE(at + 8);
    const length = woff.readUInt32BE(at + 12);
    const bytes = woff.subarray(offset, offset + stored);
    cmap = stored < length ? inflateSync(bytes) : bytes;
  }
  if (!cmap) throw new Error('no character map');
  const found = new Set<number>();
  const tables = cmap.readUInt16BE(2);
  for (let t = 0; t < tables; t += 1) {
    const offset = cmap.readUInt32BE(4 + t * 8 + 4);
    const format = cmap.readUInt16BE(offset);
    if (format === 4) {
      const segments = cmap.readUInt16BE(offset + 6) / 2;
      const ends = offset + 14;
      const starts = ends + segments * 2 + 2;
      const deltas = starts + segments * 2;
      const rangeOffsets = deltas + segments * 2;
      for (let s = 0; s < segments; s += 1) {
        const start = cmap.readUInt16BE(starts + s * 2);
        const end = cmap.readUInt16BE(ends + s * 2);
        const delta = cmap.readInt16BE(deltas + s * 2);
        const rangeOffset = cmap.readUInt16BE(rangeOffsets + s * 2);
        for (let c = start; c <= end && c !== 0xffff; c += 1) {
          let glyph;
          if (rangeOffset === 0) glyph = (c + delta) & 0xffff;
          else glyph = cmap.readUInt16BE(rangeOffsets + s * 2 + rangeOffset + (c - start) * 2);
          if (glyph !== 0) found.add(c);
        }
      }
    } else if (format === 12) {
      const groups = cmap.readUInt32BE(offset + 12);
      for (let g = 0; g < groups; g += 1) {
        const start = cmap.readUInt32BE(offset + 16 + g * 12);
        const end = cmap.readUInt32BE(offset + 20 + g * 12);
        for (let c = start; c <= end; c += 1) found.add(c);
      }
    }
  }
  return found;
}

const inRanges = (face: Face, c: number) => face.ranges.some(([from, to]) => c >= from && c <= to);
const TURKISH = ' abcçdefgğhıijklmnoöprsştuüvyzABCÇDEFGĞHIİJKLMNOÖPRSŞTUÜVYZ·—…’';

describe('the font faces', () => {
  const all = faces();
  const groups = new Map<string, Face[]>();
  for (const face of all) {
    const name = `${face.family} ${face.weight}`;
    groups.set(name, [...(groups.get(name) ?? []), face]);
  }

  it('name both families in every weight the page uses, each in two subsets', () => {
    expect([...groups.keys()].sort()).toEqual([
      'Alegreya Sans 400',
      'Alegreya Sans 500',
      'Alegreya Sans 700',
      'Cinzel 600',
      'Cinzel 800',
    ]);
    for (const group of groups.values()) expect(group).toHaveLength(2);
  });

  it('give every Turkish letter, the space and the marks to exactly one subset of a face', () => {
    for (const [name, group] of groups) {
      for (const c of [...TURKISH].map((ch) => ch.codePointAt(0) ?? 0)) {
        const claiming = group.filter((face) => inRanges(face, c));
        expect(claiming.length, `${name} U+${c.toString(16)}`).toBe(1);
      }
    }
  });

  it('claim only characters their subset file holds, and no character twice', () => {
    for (const [name, group] of groups) {
      const held = group.map((face) =>
        mappedCharacters(readFileSync(path.join(modules, face.file.replace(/\.woff2$/, '.woff')))),
      );
      group.forEach((face, i) => {
        const other = group[1 - i];
        for (const [from, to] of face.ranges) {
          for (let c = from; c <= Math.min(to, 0xffff); c += 1) {
            // A character neither file has may be claimed; one the other file
            // has but this one lacks may not.
            if (!held[i].has(c)) {
              expect(held[1 - i].has(c), `${name} U+${c.toString(16)} in ${face.file}`).toBe(false);
            }
            expect(inRanges(other, c), `${name} U+${c.toString(16)} claimed twice`).toBe(false);
          }
        }
      });
    }
  });
});
