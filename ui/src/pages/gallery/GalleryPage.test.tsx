import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { Screenshot } from '../../bridge/types';

vi.mock('../../bridge/api', () => ({
  api: { screenshots: vi.fn(), openPath: vi.fn() },
  assetUrl: (path: string) => `/asset/${encodeURIComponent(path)}`,
}));

import { api } from '../../bridge/api';
import { GalleryPage } from './GalleryPage';

const at = (y: number, mo: number, d: number, h: number, mi: number) =>
  new Date(y, mo - 1, d, h, mi).getTime() / 1000;

const shot = (name: string, size: number, modified: number): Screenshot => ({
  name,
  path: `/oyun/game/screenshots/${name}`,
  size,
  modified,
});

const newestFirst = [
  shot('2026-12-03_kale.png', 2048, at(2026, 12, 3, 21, 4)),
  shot('2026-12-02_orman.png', 4096, at(2026, 12, 2, 8, 30)),
  shot('2026-12-01_Kale-gece.jpg', 2048, at(2026, 12, 1, 23, 59)),
];

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}

let root: HTMLDivElement;
const settle = () => act(async () => {});
const $ = (selector: string) => document.querySelector(selector);
const $$ = (selector: string) => [...root.querySelectorAll(selector)];
const tileNames = () => $$('.gallery-name').map((n) => n.textContent);

function button(label: string) {
  const found = [...root.querySelectorAll('button')].find((b) => b.textContent === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

function type(value: string) {
  const input = root.querySelector('input[type=search]') as HTMLInputElement;
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

async function show() {
  await act(() => render(<GalleryPage />, root));
  await settle();
}

const summary = () =>
  $$('.gallery-side .row').map((r) => [
    r.querySelector('.label')?.textContent,
    r.querySelector('.value')?.textContent,
  ]);

beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  vi.mocked(api.screenshots).mockResolvedValue(newestFirst);
  vi.mocked(api.openPath).mockResolvedValue(null);
});

afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
  vi.resetAllMocks();
});

describe('GalleryPage', () => {
  it('says Yükleniyor… until the answer, then shows tiles newest first', async () => {
    const answer = deferred<Screenshot[]>();
    vi.mocked(api.screenshots).mockReturnValueOnce(answer.promise);
    await act(() => render(<GalleryPage />, root));
    expect(root.querySelector('.page-note')?.textContent).toBe('Yükleniyor…');
    expect(summary()).toEqual([
      ['Görüntü', '0'],
      ['Toplam boyut', '0 B'],
    ]);
    await act(async () => answer.resolve(newestFirst));
    expect(tileNames()).toEqual(newestFirst.map((s) => s.name));
    const first = $$('.gallery-tile')[0];
    expect(first.querySelector('img')?.getAttribute('src')).toBe(
      '/asset/%2Foyun%2Fgame%2Fscreenshots%2F2026-12-03_kale.png',
    );
    expect(first.querySelector('img')?.getAttribute('loading')).toBe('lazy');
    expect(first.querySelector('.gallery-date')?.textContent).toBe('03.12.2026 21:04');
    expect(summary()).toEqual([
      ['Görüntü', '3'],
      ['Toplam boyut', '8.0 KB'],
    ]);
  });

  it('sorts oldest first and by size, equal sizes newest first', async () => {
    await show();
    await act(() => button('En eski').click());
    expect(tileNames()).toEqual(newestFirst.map((s) => s.name).reverse());
    expect(root.querySelector('.gallery-sort.on')?.textContent).toBe('En eski');
    await act(() => button('Boyut').click());
    expect(tileNames()).toEqual([
      '2026-12-02_orman.png',
      '2026-12-03_kale.png',
      '2026-12-01_Kale-gece.jpg',
    ]);
  });

  it('filters by name, and says so when nothing matches', async () => {
    await show();
    await act(() => type(' KALE'));
    expect(tileNames()).toEqual(['2026-12-03_kale.png', '2026-12-01_Kale-gece.jpg']);
    await act(() => type('deniz'));
    expect(root.querySelector('.gallery-empty-title')?.textContent).toBe('Eşleşen görüntü yok');
    expect(root.querySelector('.gallery-empty-line')?.textContent).toBe(
      'Aramanızı temizleyip tekrar deneyin.',
    );
    // The summary counts every shot, not the visible ones.
    expect(summary()[0]).toEqual(['Görüntü', '3']);
  });

  it('shows the empty state without screenshots, and hides "Klasörü aç"', async () => {
    vi.mocked(api.screenshots).mockResolvedValue([]);
    await show();
    expect(root.querySelector('.gallery-empty-title')?.textContent).toBe(
      'Henüz ekran görüntüsü yok',
    );
    expect(root.querySelector('.gallery-empty-line')?.textContent).toBe(
      'Oyunda F2 tuşuna bastığınızda görüntüler burada belirir.',
    );
    expect(() => button('Klasörü aç')).toThrow();
    // Spaces filter nothing, but the title follows the field's own text.
    await act(() => type('  '));
    expect(root.querySelector('.gallery-empty-title')?.textContent).toBe('Eşleşen görüntü yok');
  });

  it('shows a failed listing as the empty state', async () => {
    vi.mocked(api.screenshots).mockRejectedValue('okunamadı');
    await show();
    expect(root.querySelector('.gallery-empty-title')?.textContent).toBe(
      'Henüz ekran görüntüsü yok',
    );
  });

  it('keeps the old tiles until "Yenile" is answered', async () => {
    await show();
    const again = deferred<Screenshot[]>();
    vi.mocked(api.screenshots).mockReturnValueOnce(again.promise);
    await act(() => button('Yenile').click());
    expect(tileNames()).toHaveLength(3);
    await act(async () => again.resolve(newestFirst.slice(1)));
    expect(tileNames()).toHaveLength(2);
    expect(api.screenshots).toHaveBeenCalledTimes(2);
  });

  it('opens the newest shot’s folder whatever the sort, and ignores a refusal', async () => {
    await show();
    await act(() => button('En eski').click());
    vi.mocked(api.openPath).mockRejectedValueOnce('Bu yol oyun klasörünün dışında.');
    await act(() => button('Klasörü aç').click());
    await settle();
    expect(api.openPath).toHaveBeenCalledExactlyOnceWith('/oyun/game/screenshots');
    expect(root.querySelector('.error')).toBeNull();
  });

  it('lets the first tiles rise in one after another, ten steps of 30 ms at most', async () => {
    const many = Array.from({ length: 40 }, (_, i) => shot(`s${i}.png`, 1, 1000 - i));
    vi.mocked(api.screenshots).mockResolvedValue(many);
    await show();
    const tiles = $$('.gallery-tile') as HTMLElement[];
    expect(tiles).toHaveLength(40);
    expect(tiles.slice(0, 12).map((t) => t.style.animationDelay)).toEqual(
      [0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 300].map((ms) => `${ms}ms`),
    );
    expect(tiles[14].classList.contains('rise-in')).toBe(true);
    // Below the first view nothing animates.
    expect(tiles.slice(15).some((t) => t.classList.contains('rise-in'))).toBe(false);
  });

  it('opens the viewer on a tile and closes it with a click on the layer', async () => {
    await show();
    await act(() => ($$('.gallery-tile')[1] as HTMLButtonElement).click());
    const viewer = $('.gallery-viewer') as HTMLElement;
    expect(viewer.querySelector('img')?.getAttribute('src')).toBe(
      '/asset/%2Foyun%2Fgame%2Fscreenshots%2F2026-12-02_orman.png',
    );
    expect(viewer.querySelector('.gallery-viewer-caption')?.textContent).toBe(
      '2026-12-02_orman.png · 4.0 KB · 02.12.2026 08:30',
    );
    await act(() => (viewer.querySelector('img') as HTMLElement).click());
    expect($('.gallery-viewer')).toBeNull();
  });
});
