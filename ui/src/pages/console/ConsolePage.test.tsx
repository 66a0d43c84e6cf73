import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { LogLevel, LogLine } from '../../bridge/types';

vi.mock('../../bridge/api', () => ({ api: { gameLog: vi.fn() } }));

import { api } from '../../bridge/api';
import { ConsolePage } from './ConsolePage';

const line = (level: LogLevel, text: string, time = '12:00:00'): LogLine => ({ time, level, text });

function many(n: number, level: LogLevel = 'info'): LogLine[] {
  return Array.from({ length: n }, (_, i) => line(level, `[12:00:00] [main/INFO]: satır ${i}`));
}

let root: HTMLDivElement;
const settle = () => act(async () => {});
const pass = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });
const $ = (selector: string) => root.querySelector(selector);
const $$ = (selector: string) => [...root.querySelectorAll(selector)];
const box = () => $('.console-log') as HTMLDivElement;

function button(label: string) {
  const found = [...root.querySelectorAll('button')].find((b) => b.textContent === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

async function show(running: boolean) {
  await act(() => render(<ConsolePage running={running} />, root));
  await settle();
}

const stats = () =>
  $$('.stat').map((s) => [
    s.querySelector('.stat-caption')?.textContent,
    s.querySelector('.stat-value')?.textContent,
  ]);

// jsdom lays nothing out: the box reports a fixed content height of 20 px per row.
function giveLayout(el: HTMLDivElement) {
  Object.defineProperty(el, 'clientHeight', { configurable: true, value: 372 });
  Object.defineProperty(el, 'scrollHeight', {
    configurable: true,
    get: () => el.querySelectorAll('.console-line').length * 20,
  });
}

async function scrollTo(el: HTMLDivElement, top: number) {
  el.scrollTop = top;
  await act(() => {
    el.dispatchEvent(new Event('scroll'));
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement('div');
  document.body.append(root);
  vi.mocked(api.gameLog).mockResolvedValue([]);
});

afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
  vi.useRealTimers();
  vi.resetAllMocks();
});

describe('ConsolePage loading', () => {
  it('loads 800 lines once when shown and not again while the game is closed', async () => {
    await show(false);
    expect(api.gameLog).toHaveBeenCalledExactlyOnceWith(800);
    await pass(10_000);
    expect(api.gameLog).toHaveBeenCalledTimes(1);
    expect($('.badge')?.textContent).toBe('Oyun kapalı');
    expect($('.badge .dot-off')).not.toBeNull();
  });

  it('loads every 2 s while the game runs and stops when it ends or the page goes', async () => {
    await show(true);
    expect($('.badge-ok')?.textContent).toBe('Oyun açık');
    expect(api.gameLog).toHaveBeenCalledTimes(1);
    await pass(1999);
    expect(api.gameLog).toHaveBeenCalledTimes(1);
    await pass(1);
    expect(api.gameLog).toHaveBeenCalledTimes(2);
    await pass(4000);
    expect(api.gameLog).toHaveBeenCalledTimes(4);

    // The game ending triggers one load at once and no more polling.
    await show(false);
    expect(api.gameLog).toHaveBeenCalledTimes(5);
    await pass(6000);
    expect(api.gameLog).toHaveBeenCalledTimes(5);

    // The game starting again: one load at once, then the timer.
    await show(true);
    expect(api.gameLog).toHaveBeenCalledTimes(6);
    await act(() => render(null, root));
    await pass(6000);
    expect(api.gameLog).toHaveBeenCalledTimes(6);
  });

  it('loads again on "Yenile"', async () => {
    await show(false);
    await act(() => button('Yenile').click());
    expect(api.gameLog).toHaveBeenCalledTimes(2);
  });

  it('says Yükleniyor… until answered and shows a failure as an empty log', async () => {
    vi.mocked(api.gameLog).mockReturnValueOnce(new Promise(() => undefined));
    await show(false);
    expect($('.console-note')?.textContent).toBe('Yükleniyor…');
    vi.mocked(api.gameLog).mockRejectedValueOnce('okunamadı');
    await act(() => button('Yenile').click());
    await settle();
    expect($('.console-note')?.textContent).toBe(
      'Henüz günlük yok. Oyunu bir kez başlattığınızda burada satırlar belirir.',
    );
  });
});

describe('ConsolePage lines and counters', () => {
  const log = [
    line('info', '[12:00:00] [main/INFO]: Loading'),
    line('warn', '[12:00:01] [Render thread/WARN]: Missing sound'),
    line('error', '[main/ERROR]: Chunk failed', ''),
    line('debug', '[12:00:03] [main/DEBUG]: tick'),
  ];

  it('draws each line with its time and a class for its level', async () => {
    vi.mocked(api.gameLog).mockResolvedValue(log);
    await show(false);
    const rows = $$('.console-line');
    expect(rows.map((r) => r.className)).toEqual([
      'console-line lvl-info',
      'console-line lvl-warn',
      'console-line lvl-error',
      'console-line lvl-debug',
    ]);
    expect(rows[0].querySelector('.console-time')?.textContent).toBe('12:00:00');
    expect(rows[2].querySelector('.console-time')).toBeNull();
    expect(rows[1].querySelector('.console-text')?.textContent).toBe(log[1].text);
  });

  it('counts over all lines with tr-TR digit groups, whatever is filtered', async () => {
    vi.mocked(api.gameLog).mockResolvedValue([...many(1234), ...log]);
    await show(false);
    await act(() => button('Hata').click());
    expect($$('.console-line')).toHaveLength(1);
    expect(stats()).toEqual([
      ['Toplam satır', '1.238'],
      ['Uyarı', '1'],
      ['Hata', '1'],
    ]);
  });

  it('filters by level and then by text, and names an empty filter result', async () => {
    vi.mocked(api.gameLog).mockResolvedValue([log[0], log[3]]);
    await show(false);
    await act(() => button('Uyarı').click());
    expect($('.console-note')?.textContent).toBe('Bu süzgeçle eşleşen satır yok.');
    await act(() => button('Hepsi').click());
    const input = $('input[type=search]') as HTMLInputElement;
    input.value = '  TICK ';
    await act(() => {
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect($$('.console-text').map((t) => t.textContent)).toEqual([log[3].text]);
  });

  it('copies the visible lines joined by line feeds, and ignores a refusal', async () => {
    const writeText = vi.fn().mockRejectedValue(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    vi.mocked(api.gameLog).mockResolvedValue(log);
    await show(false);
    await act(() => button('Uyarı').click());
    await act(() => button('Kopyala').click());
    await settle();
    expect(writeText).toHaveBeenCalledExactlyOnceWith(log[1].text);
    await act(() => button('Hepsi').click());
    await act(() => button('Kopyala').click());
    expect(writeText).toHaveBeenLastCalledWith(log.map((l) => l.text).join('\n'));
  });
});

describe('ConsolePage following the end', () => {
  async function showGrowing() {
    let lines = many(100);
    vi.mocked(api.gameLog).mockImplementation(async () => lines);
    await act(() => render(<ConsolePage running={true} />, root));
    giveLayout(box());
    await settle();
    return {
      grow: async (n: number) => {
        lines = [...lines, ...many(n)];
        await pass(2000);
        await settle();
      },
    };
  }

  it('scrolls to the end after each new load while sticking', async () => {
    const log = await showGrowing();
    expect(box().scrollTop).toBe(2000);
    await log.grow(10);
    expect(box().scrollTop).toBe(2200);
  });

  it('keeps following 39 px above the end and stops at 40 px', async () => {
    const log = await showGrowing();
    // The end is at scrollHeight − clientHeight = 2000 − 372.
    await scrollTo(box(), 2000 - 372 - 39);
    await log.grow(10);
    expect(box().scrollTop).toBe(2200);

    await scrollTo(box(), 2200 - 372 - 40);
    await log.grow(10);
    expect(box().scrollTop).toBe(2200 - 372 - 40);

    // Coming back within 40 px of the end resumes the following.
    await scrollTo(box(), 2400 - 372 - 10);
    expect(box().scrollTop).toBe(2400);
    await log.grow(5);
    expect(box().scrollTop).toBe(2500);
  });

  it('scrolls to the end when a filter change changes the visible lines', async () => {
    const log = await showGrowing();
    await scrollTo(box(), 100);
    await log.grow(1);
    expect(box().scrollTop).toBe(100);
    await scrollTo(box(), 2020 - 372);
    await act(() => button('Uyarı').click());
    await act(() => button('Hepsi').click());
    expect(box().scrollTop).toBe(2020);
  });
});
