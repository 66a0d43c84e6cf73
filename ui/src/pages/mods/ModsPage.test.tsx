import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { InstalledItem, SearchHit, StatusReport } from '../../bridge/types';

vi.mock('../../bridge/api', () => ({
  api: {
    modSearch: vi.fn(),
    modsInstalled: vi.fn(),
    modInstall: vi.fn(),
    modRemove: vi.fn(),
  },
}));

import { api } from '../../bridge/api';
import { ModsPage } from './ModsPage';

const hit = (projectId: string, title = projectId, extra: Partial<SearchHit> = {}): SearchHit => ({
  projectId,
  slug: projectId.toLowerCase(),
  title,
  description: `${title} açıklaması`,
  author: 'ada',
  downloads: 12_345,
  iconUrl: null,
  categories: ['fabric', 'optimization', 'utility', 'decoration'],
  ...extra,
});

const item = (
  projectId: string,
  system: boolean,
  extra: Partial<InstalledItem> = {},
): InstalledItem => ({
  title: projectId,
  file: `${projectId}.jar`,
  system,
  projectId,
  iconUrl: null,
  folder: 'mods',
  ...extra,
});

const status = { minecraft: '1.21.5' } as StatusReport;

// A promise whose end the test decides.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let root: HTMLDivElement;
const onDegisti = vi.fn();

async function show(props: { status?: StatusReport | null } = {}) {
  await act(() => render(<ModsPage status={props.status ?? null} onDegisti={onDegisti} />, root));
}

const settle = () => act(async () => {});
const pass = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });
const $ = (selector: string) => root.querySelector(selector);
const $$ = (selector: string) => [...root.querySelectorAll(selector)];
const text = (selector: string) => $(selector)?.textContent ?? null;

function type(value: string) {
  const input = $('input[type=search]') as HTMLInputElement;
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

function button(label: string, within: ParentNode = root) {
  const found = [...within.querySelectorAll('button')].find((b) => b.textContent === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

const card = (projectId: string) => $(`[data-project="${projectId}"]`) as HTMLElement;

beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement('div');
  document.body.append(root);
  vi.mocked(api.modsInstalled).mockResolvedValue([]);
  vi.mocked(api.modSearch).mockResolvedValue([]);
});

afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
  vi.useRealTimers();
  vi.resetAllMocks();
});

describe('ModsPage search', () => {
  it('searches the empty text for mods 280 ms after showing, with skeletons meanwhile', async () => {
    await show();
    expect($$('.mod-skeleton')).toHaveLength(6);
    await pass(279);
    expect(api.modSearch).not.toHaveBeenCalled();
    await pass(1);
    expect(api.modSearch).toHaveBeenCalledExactlyOnceWith('', 'mod', 0);
    await settle();
    expect($$('.mod-skeleton')).toHaveLength(0);
    expect(text('.page-note')).toBe('Sonuç yok. Başka bir arama deneyin.');
  });

  it('sends one search 280 ms after the last keystroke, the text untrimmed', async () => {
    await show();
    for (const typed of ['s', 'so', 'sod', 'sod ']) {
      await act(() => type(typed));
      await pass(200);
    }
    expect(api.modSearch).not.toHaveBeenCalled();
    await pass(80);
    expect(api.modSearch).toHaveBeenCalledExactlyOnceWith('sod ', 'mod', 0);
  });

  it('restarts the pause and clears the results when the kind chip changes', async () => {
    vi.mocked(api.modSearch).mockResolvedValue([hit('AAA')]);
    await show();
    await pass(280);
    await settle();
    expect($$('.mod-card:not(.mod-skeleton)')).toHaveLength(1);

    await act(() => button('Kaynak paketleri').click());
    expect($$('.mod-skeleton')).toHaveLength(6);
    expect($('.mods-chip.on')?.textContent).toBe('Kaynak paketleri');
    await pass(279);
    expect(api.modSearch).toHaveBeenCalledTimes(1);
    await pass(1);
    expect(api.modSearch).toHaveBeenLastCalledWith('', 'resourcePack', 0);
  });

  it('shows the answer that arrives last when two searches overlap', async () => {
    const first = deferred<SearchHit[]>();
    const second = deferred<SearchHit[]>();
    vi.mocked(api.modSearch).mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    await show();
    await pass(280);
    await act(() => type('x'));
    await pass(280);
    await act(async () => second.resolve([hit('NEW', 'Yeni')]));
    await act(async () => first.resolve([hit('OLD', 'Eski')]));
    expect($$('.mod-title').map((t) => t.textContent)).toEqual(['Eski']);
  });

  it('cancels the pending search when the page goes away', async () => {
    await show();
    await pass(100);
    await act(() => render(null, root));
    await pass(1000);
    expect(api.modSearch).not.toHaveBeenCalled();
  });

  it('shows a failed search as its error and the empty-result note', async () => {
    vi.mocked(api.modSearch).mockRejectedValue('ağ hatası: bağlanılamadı');
    await show();
    await pass(280);
    await settle();
    expect(text('.error')).toBe('ağ hatası: bağlanılamadı');
    expect(text('.page-note')).toBe('Sonuç yok. Başka bir arama deneyin.');

    // A later successful search leaves the error line.
    vi.mocked(api.modSearch).mockResolvedValue([hit('AAA')]);
    await act(() => type('a'));
    await pass(280);
    await settle();
    expect($$('.mod-title')).toHaveLength(1);
    expect(text('.error')).toBe('ağ hatası: bağlanılamadı');
  });
});

describe('ModsPage hit cards', () => {
  it('draws title, author, description, downloads and the first three categories', async () => {
    vi.mocked(api.modSearch).mockResolvedValue([hit('AAA', 'Swift Render')]);
    await show();
    await pass(280);
    await settle();
    const c = card('AAA');
    expect(c.querySelector('.mod-title')?.textContent).toBe('Swift Render');
    expect(c.querySelector('.mod-author')?.textContent).toBe('ada');
    expect(c.querySelector('.mod-desc')?.textContent).toBe('Swift Render açıklaması');
    expect(c.querySelector('.mod-downloads')?.textContent).toBe('12K');
    expect([...c.querySelectorAll('.mod-tag')].map((t) => t.textContent)).toEqual([
      'fabric',
      'optimization',
      'utility',
    ]);
    expect(c.querySelector('.mod-icon-letter')?.textContent).toBe('S');
  });

  it('leaves out an empty author', async () => {
    vi.mocked(api.modSearch).mockResolvedValue([hit('AAA', 'A', { author: '' })]);
    await show();
    await pass(280);
    await settle();
    expect(card('AAA').querySelector('.mod-author')).toBeNull();
  });

  it('offers Kur, Kaldır or nothing by what is installed', async () => {
    vi.mocked(api.modsInstalled).mockResolvedValue([
      item('SRV', true),
      item('OWN', false),
      item('', true, { file: 'unknown.jar' }),
    ]);
    vi.mocked(api.modSearch).mockResolvedValue([hit('SRV'), hit('OWN'), hit('NEW'), hit('')]);
    await show();
    await pass(280);
    await settle();
    expect(card('SRV').querySelector('.mod-note')?.textContent).toBe('Sunucuda var');
    expect(card('SRV').querySelector('button')).toBeNull();
    expect(card('OWN').querySelector('button')?.textContent).toBe('Kaldır');
    expect(card('NEW').querySelector('button.btn-primary')?.textContent).toBe('Kur');
    expect(card('').querySelector('button')?.textContent).toBe('Kur');
  });

  it('shows a picture when the hit has one and the letter once it fails', async () => {
    vi.mocked(api.modSearch).mockResolvedValue([
      hit('AAA', 'iris', { iconUrl: 'https://cdn.example/icon.png' }),
    ]);
    await show();
    await pass(280);
    await settle();
    const img = card('AAA').querySelector('img')!;
    expect(img.getAttribute('src')).toBe('https://cdn.example/icon.png');
    expect(img.getAttribute('loading')).toBe('lazy');
    await act(() => {
      img.dispatchEvent(new Event('error'));
    });
    expect(card('AAA').querySelector('img')).toBeNull();
    expect(card('AAA').querySelector('.mod-icon-letter')?.textContent).toBe('I');
  });
});

describe('ModsPage install and removal', () => {
  it('installs with the selected kind, marks the card, then reloads the list', async () => {
    const installing = deferred<string>();
    vi.mocked(api.modInstall).mockReturnValue(installing.promise);
    vi.mocked(api.modSearch).mockResolvedValue([
      hit('PK1', 'Calm Pack', { iconUrl: 'https://x/i.png' }),
    ]);
    await show();
    await act(() => button('Kaynak paketleri').click());
    await pass(280);
    await settle();
    expect(api.modsInstalled).toHaveBeenCalledTimes(1);

    await act(() => button('Kur').click());
    expect(api.modInstall).toHaveBeenCalledExactlyOnceWith(
      'PK1',
      'Calm Pack',
      'https://x/i.png',
      'resourcePack',
    );
    const busy = card('PK1').querySelector('button')!;
    expect(busy.textContent).toBe('…');
    expect(busy.disabled).toBe(true);

    vi.mocked(api.modsInstalled).mockResolvedValue([
      item('PK1', false, { folder: 'resourcepacks' }),
    ]);
    await act(async () => installing.resolve('CalmPack-1.2.zip'));
    await settle();
    expect(api.modsInstalled).toHaveBeenCalledTimes(2);
    expect(onDegisti).toHaveBeenCalledTimes(1);
    expect(card('PK1').querySelector('button')?.textContent).toBe('Kaldır');
    expect(text('[role=tab][aria-selected=false]')).toBe('Yüklü · 1');
  });

  it('shows a failed install in the error line and clears it at the next start', async () => {
    vi.mocked(api.modInstall).mockRejectedValueOnce(
      'AAA: 1.21.4 ile uyumlu mod sürümü bulunamadı.',
    );
    vi.mocked(api.modSearch).mockResolvedValue([hit('AAA'), hit('BBB')]);
    await show();
    await pass(280);
    await settle();
    await act(() => button('Kur', card('AAA')).click());
    await settle();
    expect(text('.error')).toBe('AAA: 1.21.4 ile uyumlu mod sürümü bulunamadı.');
    expect(onDegisti).not.toHaveBeenCalled();
    expect(card('AAA').querySelector('button')?.textContent).toBe('Kur');

    const second = deferred<string>();
    vi.mocked(api.modInstall).mockReturnValueOnce(second.promise);
    await act(() => button('Kur', card('BBB')).click());
    expect($('.error')).toBeNull();
    await act(async () => second.resolve('b.jar'));
  });

  it('moves the working mark to a second install, and the first end clears it', async () => {
    const first = deferred<string>();
    const second = deferred<string>();
    vi.mocked(api.modInstall)
      .mockReturnValueOnce(first.promise)
      .mockReturnValueOnce(second.promise);
    vi.mocked(api.modSearch).mockResolvedValue([hit('AAA'), hit('BBB')]);
    await show();
    await pass(280);
    await settle();
    await act(() => button('Kur', card('AAA')).click());
    // Other cards stay usable during an install.
    expect(card('BBB').querySelector('button')?.disabled).toBe(false);
    await act(() => button('Kur', card('BBB')).click());
    expect(card('AAA').querySelector('button')?.textContent).toBe('Kur');
    expect(card('BBB').querySelector('button')?.textContent).toBe('…');
    await act(async () => first.resolve('a.jar'));
    await settle();
    expect(card('BBB').querySelector('button')?.textContent).toBe('Kur');
    await act(async () => second.resolve('b.jar'));
  });

  it('removes from a hit card and from an installed card', async () => {
    vi.mocked(api.modRemove).mockResolvedValue(null);
    vi.mocked(api.modsInstalled).mockResolvedValue([item('OWN', false)]);
    vi.mocked(api.modSearch).mockResolvedValue([hit('OWN')]);
    await show();
    await pass(280);
    await settle();
    await act(() => button('Kaldır', card('OWN')).click());
    await settle();
    expect(api.modRemove).toHaveBeenCalledExactlyOnceWith('OWN');
    expect(onDegisti).toHaveBeenCalledTimes(1);

    await act(() => button('Yüklü · 1').click());
    await act(() => button('Kaldır').click());
    await settle();
    expect(api.modRemove).toHaveBeenCalledTimes(2);
    expect(onDegisti).toHaveBeenCalledTimes(2);
  });
});

describe('ModsPage installed tab and side cards', () => {
  const installed = [
    item('S1', true, { title: 'Core' }),
    item('P1', false, { title: 'Calm Pack', folder: 'resourcepacks', file: 'CalmPack.zip' }),
    item('', true, { title: 'loose', file: 'loose-1.0.jar' }),
    item('P2', false, { title: 'Soft Shade', folder: 'shaderpacks', file: 'Soft.zip' }),
    item('P3', false, { title: 'Swift', file: 'swift.jar' }),
  ];

  it('lists the player’s items first, with their folder tag and a remove button', async () => {
    vi.mocked(api.modsInstalled).mockResolvedValue(installed);
    await show({ status });
    await settle();
    expect(button('Yüklü · 5')).toBeTruthy();
    await act(() => button('Yüklü · 5').click());
    expect($('input[type=search]')).toBeNull();
    expect($('.mods-chips')).toBeNull();
    const cards = $$('.mod-card');
    expect(cards.map((c) => c.querySelector('.mod-title')?.textContent)).toEqual([
      'Calm Pack',
      'Soft Shade',
      'Swift',
      'Core',
      'loose',
    ]);
    expect(cards.map((c) => c.querySelector('.mod-file')?.textContent)).toEqual([
      'Kaynak paketiCalmPack.zip',
      'ShaderSoft.zip',
      'swift.jar',
      'S1.jar',
      'loose-1.0.jar',
    ]);
    const core = cards[3];
    expect(core.querySelector('.badge-gold')?.textContent).toBe('Sunucu modu');
    expect(core.querySelector('.mod-note')?.textContent).toBe('Kilitli');
    expect(core.querySelector('button')).toBeNull();
    expect(cards[0].querySelector('button')?.textContent).toBe('Kaldır');
  });

  it('draws nothing for an empty installed list', async () => {
    await show();
    await settle();
    await act(() => button('Yüklü · 0').click());
    expect($$('.mod-card')).toHaveLength(0);
    expect($('.page-note')).toBeNull();
  });

  it('counts the system and the player items, and names the version', async () => {
    vi.mocked(api.modsInstalled).mockResolvedValue(installed);
    await show({ status });
    await settle();
    const rows = $$('.mods-side .row').map((r) => [
      r.querySelector('.label')?.textContent,
      r.querySelector('.value')?.textContent,
    ]);
    expect(rows).toEqual([
      ['Sürüm', '1.21.5'],
      ['Yükleyici', 'Fabric'],
      ['Sistem modu', '2'],
      ['Kendi modun', '3'],
    ]);
    expect($('[data-count=player]')?.classList.contains('ok')).toBe(true);
  });

  it('names 1.21.4 without a status', async () => {
    await show();
    expect(text('.mods-side .row .value')).toBe('1.21.4');
  });

  it('shows a failed listing in the error line', async () => {
    vi.mocked(api.modsInstalled).mockRejectedValue('liste okunamadı');
    await show();
    await settle();
    expect(text('.error')).toBe('liste okunamadı');
  });
});
