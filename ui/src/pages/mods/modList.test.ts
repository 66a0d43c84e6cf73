import { describe, expect, it } from 'vitest';
import type { InstalledItem, SearchHit } from '../../bridge/types';
import {
  folderLabel,
  formatDownloads,
  hitState,
  iconLetter,
  installedCounts,
  installedInShowOrder,
} from './modList';

const hit = (projectId: string): SearchHit => ({
  projectId,
  slug: '',
  title: 'T',
  description: '',
  author: '',
  downloads: 0,
  iconUrl: null,
  categories: [],
});

const item = (projectId: string, system: boolean, file = `${projectId}.jar`): InstalledItem => ({
  title: projectId,
  file,
  system,
  projectId,
  iconUrl: null,
  folder: 'mods',
});

describe('formatDownloads', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1_000, '1.0K'],
    [1_234, '1.2K'],
    [1_250, '1.3K'],
    [9_999, '10.0K'],
    [10_000, '10K'],
    [12_345, '12K'],
    [999_999, '1000K'],
    [1_000_000, '1.0M'],
    [2_500_000, '2.5M'],
    [9_960_000, '10.0M'],
    [10_000_000, '10M'],
    [123_456_789, '123M'],
  ])('writes %d as %s', (n, text) => {
    expect(formatDownloads(n)).toBe(text);
  });
});

describe('hitState', () => {
  it('reads a server mod as sistem, the player’s as oyuncu, anything else as yok', () => {
    const installed = [item('AAA', true), item('BBB', false)];
    expect(hitState(hit('AAA'), installed)).toBe('sistem');
    expect(hitState(hit('BBB'), installed)).toBe('oyuncu');
    expect(hitState(hit('CCC'), installed)).toBe('yok');
  });

  it('never matches an item without a project id, also for a hit without one', () => {
    const installed = [item('', true), item('', false)];
    expect(hitState(hit(''), installed)).toBe('yok');
  });

  it('takes the first matching item', () => {
    const installed = [item('AAA', false, 'a.jar'), item('AAA', true, 'b.jar')];
    expect(hitState(hit('AAA'), installed)).toBe('oyuncu');
  });

  it('compares project ids exactly', () => {
    expect(hitState(hit('aaa'), [item('AAA', false)])).toBe('yok');
  });
});

describe('the installed list', () => {
  it('shows the player’s items first, then the server’s, each in answer order', () => {
    const installed = [item('S1', true), item('P1', false), item('S2', true), item('P2', false)];
    expect(installedInShowOrder(installed).map((i) => i.projectId)).toEqual([
      'P1',
      'P2',
      'S1',
      'S2',
    ]);
  });

  it('counts all, the server’s and the player’s items', () => {
    const installed = [item('S1', true), item('P1', false), item('S2', true)];
    expect(installedCounts(installed)).toEqual({ all: 3, system: 2, player: 1 });
    expect(installedCounts([])).toEqual({ all: 0, system: 0, player: 0 });
  });
});

describe('folderLabel', () => {
  it.each([
    ['resourcepacks', 'Kaynak paketi'],
    ['shaderpacks', 'Shader'],
    ['mods', 'Mod'],
    ['Resourcepacks', 'Mod'],
    ['', 'Mod'],
  ])('labels %s as %s', (folder, label) => {
    expect(folderLabel(folder)).toBe(label);
  });
});

describe('iconLetter', () => {
  it.each([
    ['sodium', 'S'],
    ['  lithium ', 'L'],
    ['   ', '?'],
    ['', '?'],
    ['\u00a0\tşeker', 'Ş'],
    ['😀 smile', '😀'],
  ])('gives %j the letter %s', (title, letter) => {
    expect(iconLetter(title)).toBe(letter);
  });
});
