import { describe, expect, it } from 'vitest';
import type { StatusReport } from '../../bridge/types';
import {
  byteLine,
  heroMessage,
  messageLine,
  playButtonState,
  playLabel,
  quickStats,
  trackPercent,
  type HeroInput,
} from './hero';

const status = (over: Partial<StatusReport> = {}): StatusReport => ({
  state: 'play',
  downloadBytes: 0,
  packVersion: '1.4.0',
  minecraft: '1.21.5',
  modCount: 2,
  server: '127.0.0.1:25565',
  reachable: true,
  foreignMods: [],
  ...over,
});

const input = (over: Partial<HeroInput> = {}): HeroInput => ({
  status: status(),
  message: 'Güncellemeler kontrol ediliyor…',
  progress: null,
  percent: null,
  busy: false,
  running: false,
  ...over,
});

describe('the play button', () => {
  it('names the next step by the install state', () => {
    expect(playLabel('install')).toBe('YÜKLE');
    expect(playLabel('update')).toBe('GÜNCELLE');
    expect(playLabel('play')).toBe('OYNA');
    expect(playLabel('bozuk')).toBe('');
  });

  it('is enabled only when idle with a reachable server', () => {
    expect(playButtonState(input())).toEqual({
      label: 'OYNA',
      subLabel: 'Minecraft 1.21.5 · Fabric',
      disabled: false,
    });
    expect(playButtonState(input({ status: status({ state: 'install' }) })).label).toBe('YÜKLE');
  });

  it('waits with an ellipsis and no click while there is no status', () => {
    expect(playButtonState(input({ status: null }))).toEqual({
      label: '…',
      subLabel: 'Minecraft 1.21.4 · Fabric',
      disabled: true,
    });
  });

  it('keeps its label by state but refuses clicks when the server is unreachable', () => {
    const state = playButtonState(input({ status: status({ state: 'update', reachable: false }) }));
    expect(state).toMatchObject({ label: 'GÜNCELLE', disabled: true });
  });

  it('reads OYUNDA while the game runs and an ellipsis while busy', () => {
    expect(playButtonState(input({ running: true }))).toMatchObject({
      label: 'OYUNDA',
      disabled: true,
    });
    expect(playButtonState(input({ busy: true }))).toMatchObject({ label: '…', disabled: true });
    expect(playButtonState(input({ busy: true, running: true })).label).toBe('OYUNDA');
  });
});

describe('the hero message', () => {
  it('tells about the server before anything else', () => {
    expect(heroMessage(status({ state: 'install', reachable: false }))).toBe(
      'Sunucuya ulaşılamıyor — internet bağlantınızı kontrol edin.',
    );
  });

  it('gives the download size for install and update', () => {
    expect(heroMessage(status({ state: 'install', downloadBytes: 1536 }))).toBe(
      'Kurulum gerekiyor — yaklaşık 1.5 KB inecek.',
    );
    expect(heroMessage(status({ state: 'update', downloadBytes: 0 }))).toBe(
      'Güncelleme var — yaklaşık 0 B inecek.',
    );
    expect(heroMessage(status({ state: 'play' }))).toBe('Her şey hazır.');
  });

  it('says nothing for a state it does not know', () => {
    expect(heroMessage(status({ state: 'bozuk' as StatusReport['state'] }))).toBeNull();
  });

  it('shows the stage text while busy or running, the status line when idle', () => {
    expect(messageLine(input({ busy: true }))).toBe('Güncellemeler kontrol ediliyor…');
    expect(messageLine(input({ running: true, message: 'Oyun açık.' }))).toBe('Oyun açık.');
    expect(messageLine(input())).toBe('Her şey hazır.');
    expect(messageLine(input({ status: null }))).toBe('');
    expect(messageLine(input({ status: null, busy: true, message: 'Başlatılıyor…' }))).toBe(
      'Başlatılıyor…',
    );
  });
});

describe('the progress track and byte line', () => {
  it('draws the track full without counts', () => {
    expect(trackPercent(null)).toBe(100);
    expect(trackPercent(37)).toBe(37);
  });

  it('shows bytes only while busy with a known total', () => {
    const progress = { filesDone: 1, filesTotal: 4, bytesDone: 1048576, bytesTotal: 3145728 };
    expect(byteLine(input({ busy: true, progress }))).toBe('1.0 MB / 3.0 MB');
    expect(byteLine(input({ busy: false, running: true, progress }))).toBeNull();
    expect(byteLine(input({ busy: true, progress: { ...progress, bytesTotal: 0 } }))).toBeNull();
    expect(byteLine(input({ busy: true, progress: null }))).toBeNull();
  });
});

describe('the quick statistics', () => {
  it('falls back to the known version and closed values without status', () => {
    expect(quickStats(null, null).map((s) => [s.caption, s.value, s.second, s.ok])).toEqual([
      ['Sürüm', '1.21.4', 'Fabric', false],
      ['Kaynak paketi', 'Yüklenecek', 'oyuna girerken', false],
      ['Mod', '—', 'kurulu', false],
      ['Sunucu', 'Kapalı', 'Morven Hald', false],
    ]);
  });

  it('marks a ready pack and a reachable server', () => {
    expect(quickStats(status(), 3).map((s) => [s.value, s.second, s.ok])).toEqual([
      ['1.21.5', 'Fabric', false],
      ['Aktif', 'güncel', true],
      ['3', 'kurulu', false],
      ['Açık', 'Morven Hald', true],
    ]);
    expect(quickStats(status({ state: 'update', reachable: false }), 0)[1].value).toBe(
      'Yüklenecek',
    );
    expect(quickStats(status({ reachable: false }), 0)[3]).toMatchObject({
      value: 'Kapalı',
      ok: false,
    });
  });
});
