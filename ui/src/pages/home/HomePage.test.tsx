import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { InstalledItem, NewsPost, StatusReport } from '../../bridge/types';

vi.mock('../../bridge/api', () => ({
  api: { news: vi.fn(), modsInstalled: vi.fn() },
}));

import { api } from '../../bridge/api';
import { HomePage } from './HomePage';
import type { HomePageProps } from './HomePage';

const status: StatusReport = {
  state: 'install',
  downloadBytes: 2097152,
  packVersion: '1.4.0',
  minecraft: '1.21.4',
  modCount: 2,
  server: '127.0.0.1:25565',
  reachable: true,
  foreignMods: [],
};

const post = (title: string, over: Partial<NewsPost> = {}): NewsPost => ({
  title,
  description: 'Yeni zindanlar.',
  image: null,
  url: '',
  publishedAt: '2025-03-05 10:00:00',
  author: 'Morven Ekibi',
  ...over,
});

const item = (title: string): InstalledItem => ({
  title,
  file: `${title}.jar`,
  system: false,
  projectId: '',
  iconUrl: null,
  folder: 'mods',
});

const flush = () =>
  act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

let root: HTMLElement;

function props(over: Partial<HomePageProps> = {}): HomePageProps {
  return {
    status,
    message: 'Başlatılıyor…',
    progress: null,
    percent: null,
    busy: false,
    running: false,
    onPlay: vi.fn(),
    onOpenSettings: vi.fn(),
    modTazele: 0,
    ...over,
  };
}

async function mount(p: HomePageProps) {
  root = document.createElement('div');
  document.body.append(root);
  await act(() => render(<HomePage {...p} />, root));
}

const text = (selector: string) => root.querySelector(selector)?.textContent ?? null;
const all = (selector: string) => [...root.querySelectorAll(selector)].map((e) => e.textContent);

afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
  vi.resetAllMocks();
});

describe('HomePage', () => {
  it('shows the hero for a pending install and starts play on a click', async () => {
    vi.mocked(api.news).mockResolvedValue([]);
    vi.mocked(api.modsInstalled).mockResolvedValue([]);
    const p = props();
    await mount(p);
    expect(text('.hero-play-label')).toBe('YÜKLE');
    expect(text('.hero-play-sub')).toBe('Minecraft 1.21.4 · Fabric');
    expect(text('.hero-message')).toBe('Kurulum gerekiyor — yaklaşık 2.0 MB inecek.');
    expect(all('.hero-top .badge')).toEqual(['Morven Hald MMORPG', 'Sunucu açık']);
    expect(root.querySelector('.hero-top .badge-ok .dot:not(.dot-off)')).not.toBeNull();
    expect((root.querySelector('.hero-fill') as HTMLElement).style.width).toBe('100%');
    (root.querySelector('.hero-play') as HTMLButtonElement).click();
    expect(p.onPlay).toHaveBeenCalledTimes(1);
    (root.querySelector('.hero-settings') as HTMLButtonElement).click();
    expect(p.onOpenSettings).toHaveBeenCalledTimes(1);
    expect(root.querySelector('.hero-settings')?.getAttribute('title')).toBe('Ayarlar');
  });

  it('waits with a disabled button and no server badge before the status', async () => {
    vi.mocked(api.news).mockResolvedValue([]);
    vi.mocked(api.modsInstalled).mockResolvedValue([]);
    await mount(props({ status: null, busy: true }));
    const button = root.querySelector('.hero-play') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(text('.hero-play-label')).toBe('…');
    expect(all('.hero-top .badge')).toEqual(['Morven Hald MMORPG']);
    expect(text('.hero-message')).toBe('Başlatılıyor…');
    expect(all('.quick-value')).toEqual(['1.21.4', 'Yüklenecek', '0', 'Kapalı']);
  });

  it('warns about an unreachable server', async () => {
    vi.mocked(api.news).mockResolvedValue([]);
    vi.mocked(api.modsInstalled).mockResolvedValue([]);
    await mount(props({ status: { ...status, reachable: false } }));
    expect((root.querySelector('.hero-play') as HTMLButtonElement).disabled).toBe(true);
    expect(text('.hero-top .badge-warn')).toBe('Sunucuya ulaşılamıyor');
    expect(root.querySelector('.hero-top .badge-warn .dot-off')).not.toBeNull();
    expect(text('.hero-message')).toBe(
      'Sunucuya ulaşılamıyor — internet bağlantınızı kontrol edin.',
    );
  });

  it('shows the stage, the filled share and the bytes while working', async () => {
    vi.mocked(api.news).mockResolvedValue([]);
    vi.mocked(api.modsInstalled).mockResolvedValue([]);
    await mount(
      props({
        busy: true,
        message: 'Modlar eşitleniyor…',
        progress: { filesDone: 1, filesTotal: 2, bytesDone: 512, bytesTotal: 2048 },
        percent: 25,
      }),
    );
    expect(text('.hero-message')).toBe('Modlar eşitleniyor…');
    expect((root.querySelector('.hero-fill') as HTMLElement).style.width).toBe('25%');
    expect(text('.hero-bytes')).toBe('512 B / 2.0 KB');
  });

  it('reads OYUNDA with a full bar and no bytes while the game runs', async () => {
    vi.mocked(api.news).mockResolvedValue([]);
    vi.mocked(api.modsInstalled).mockResolvedValue([]);
    await mount(props({ running: true, message: 'Oyun açık.' }));
    expect(text('.hero-play-label')).toBe('OYUNDA');
    expect((root.querySelector('.hero-play') as HTMLButtonElement).disabled).toBe(true);
    expect((root.querySelector('.hero-fill') as HTMLElement).style.width).toBe('100%');
    expect(root.querySelector('.hero-bytes')).toBeNull();
  });

  it('counts installed mods, re-reads them when the count is raised, dashes a failure', async () => {
    vi.mocked(api.news).mockResolvedValue([]);
    let answer: (items: InstalledItem[]) => void = () => undefined;
    vi.mocked(api.modsInstalled).mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const p = props();
    await mount(p);
    expect(all('.quick-value')[2]).toBe('—');
    await act(async () => answer([item('a'), item('b'), item('c')]));
    expect(all('.quick-value')[2]).toBe('3');
    vi.mocked(api.modsInstalled).mockRejectedValueOnce('mods klasörü okunamadı');
    await act(() => render(<HomePage {...p} modTazele={1} />, root));
    await flush();
    expect(api.modsInstalled).toHaveBeenCalledTimes(2);
    expect(all('.quick-value')[2]).toBe('—');
    expect(all('.quick-value')).toEqual(['1.21.4', 'Yüklenecek', '—', 'Açık']);
  });

  it('shows the loading note, then the first three posts as text', async () => {
    vi.mocked(api.modsInstalled).mockResolvedValue([]);
    let answer: (posts: NewsPost[]) => void = () => undefined;
    vi.mocked(api.news).mockReturnValue(new Promise((resolve) => (answer = resolve)));
    await mount(props());
    expect(text('.page-note')).toBe('Yükleniyor…');
    await act(async () =>
      answer([
        post('<b>Sezon 3</b>', { description: `  Yeni\n\n${'x'.repeat(130)}` }),
        post('Bakım', { author: '', image: 'https://morvenhald.com/bakim.jpg' }),
        post('Launcher', { publishedAt: 'dün', image: 'http://morvenhald.com/a.jpg' }),
        post('Dördüncü'),
      ]),
    );
    expect(all('.news-title')).toEqual(['<b>Sezon 3</b>', 'Bakım', 'Launcher']);
    expect(root.querySelector('.news-title b')).toBeNull();
    expect(text('.news-desc')).toBe(`Yeni ${'x'.repeat(114)}…`);
    expect(all('.news-date')).toEqual(['5 Mart 2025', '5 Mart 2025', 'dün']);
    expect(all('.news-author')).toEqual(['Morven Ekibi', 'Morven Ekibi']);
    expect(all('.news-tag')).toEqual(['Duyuru', 'Duyuru', 'Duyuru']);
    const images = [...root.querySelectorAll('.news-img')] as HTMLImageElement[];
    expect(images.map((img) => img.getAttribute('src'))).toEqual([
      'https://morvenhald.com/bakim.jpg',
    ]);
    expect(images[0].getAttribute('loading')).toBe('lazy');
    expect(root.querySelectorAll('.news-gem').length).toBe(2);
    expect(
      [...root.querySelectorAll('.news-slot')].map((c) => (c as HTMLElement).style.animationDelay),
    ).toEqual(['80ms', '150ms', '220ms']);
  });

  it('draws a post picture given as a data URI, beside https ones', async () => {
    const png =
      'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
    vi.mocked(api.modsInstalled).mockResolvedValue([]);
    vi.mocked(api.news).mockResolvedValue([
      post('Gömülü', { image: png }),
      post('Uzak', { image: 'https://morvenhald.com/a.jpg' }),
      post('Sayfa', { image: 'data:text/html;base64,PHNjcmlwdD4=' }),
    ]);
    await mount(props());
    await flush();
    const pictures = [...root.querySelectorAll('.news-pic')].map(
      (pic) => pic.querySelector('.news-img')?.getAttribute('src') ?? 'gem',
    );
    expect(pictures).toEqual([png, 'https://morvenhald.com/a.jpg', 'gem']);
  });

  it('says so when there is no news', async () => {
    vi.mocked(api.modsInstalled).mockResolvedValue([]);
    vi.mocked(api.news).mockResolvedValue([]);
    await mount(props());
    await flush();
    expect(text('.page-note')).toBe(
      'Şu an gösterilecek bir duyuru yok. Siteye haber girildiğinde burada görünecek.',
    );
    expect(text('.sec-head .kicker')).toBe('Morven Hald');
    expect(text('.sec-head .title')).toBe('Duyurular ve güncellemeler');
  });

  it('reads news and mods afresh on every visit', async () => {
    vi.mocked(api.news).mockResolvedValue([post('Bir')]);
    vi.mocked(api.modsInstalled).mockResolvedValue([item('a')]);
    await mount(props());
    await act(() => render(null, root));
    vi.mocked(api.news).mockResolvedValue([post('İki')]);
    await act(() => render(<HomePage {...props()} />, root));
    await flush();
    expect(api.news).toHaveBeenCalledTimes(2);
    expect(api.modsInstalled).toHaveBeenCalledTimes(2);
    expect(all('.news-title')).toEqual(['İki']);
  });
});
