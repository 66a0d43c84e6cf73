import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import type { MemoryUsage, PresenceState, Settings, SystemInfo } from '../../bridge/types';

vi.mock('../../bridge/api', () => ({
  api: {
    memoryUsage: vi.fn<() => Promise<MemoryUsage>>(),
    discordState: vi.fn<() => Promise<PresenceState>>(),
  },
}));

import { api } from '../../bridge/api';
import { SettingsPage } from './SettingsPage';
import { RECOMMENDED_JVM_ARGS } from './rules';

const SETTINGS: Settings = {
  username: 'Ayla',
  memoryMb: 0,
  closeBehaviour: 'hide',
  gpu: 'auto',
  gameRoot: '',
  fullscreen: false,
  width: 1024,
  height: 768,
  discord: true,
  jvmArgs: '',
};

const SYSTEM: SystemInfo = {
  totalMemoryMb: 16384,
  recommendedMemoryMb: 6553,
  maxMemoryMb: 9600,
  cpuCount: 8,
  defaultRoot: '/home/ayla/.local/share/Morvenhald',
  systemJvmArgs: ['--add-modules', 'jdk.incubator.vector'],
};

const memoryUsage = vi.mocked(api.memoryUsage);
const discordState = vi.mocked(api.discordState);

// Stands in for the root: keeps the edited object and shows it at once.
function Root(props: {
  settings: Settings;
  system: SystemInfo;
  account?: string;
  saved: Settings[];
  onOpenFolder?: () => void;
  onSignOut?: () => void;
}) {
  const [settings, setSettings] = useState(props.settings);
  return (
    <SettingsPage
      settings={settings}
      system={props.system}
      account={props.account ?? 'Ayla'}
      onChange={(next) => {
        props.saved.push(next);
        setSettings(next);
      }}
      onOpenFolder={props.onOpenFolder ?? (() => undefined)}
      onSignOut={props.onSignOut ?? (() => undefined)}
    />
  );
}

let root: HTMLElement;

async function mount(
  options: Partial<Parameters<typeof Root>[0]> = {},
): Promise<{ saved: Settings[] }> {
  const saved: Settings[] = [];
  await act(() =>
    render(<Root settings={SETTINGS} system={SYSTEM} saved={saved} {...options} />, root),
  );
  return { saved };
}

const $ = <E extends Element = HTMLElement>(selector: string) => root.querySelector<E>(selector)!;
const $$ = (selector: string) => [...root.querySelectorAll<HTMLElement>(selector)];
const text = (selector: string) => $(selector).textContent;

async function openTab(title: string) {
  const tab = $$('.settings-tab').find(
    (t) => t.querySelector('.settings-tab-title')?.textContent === title,
  )!;
  await act(() => tab.click());
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function cardByLabel(label: string): HTMLElement {
  return $$('.card').find((c) => c.querySelector('.card-label')?.textContent === label)!;
}

async function choose(select: HTMLSelectElement, value: string) {
  await act(() => {
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

async function type(field: HTMLInputElement | HTMLTextAreaElement, value: string) {
  await act(() => {
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement('div');
  document.body.append(root);
  memoryUsage.mockResolvedValue({ totalMb: 16000, usedMb: 8000, gameMb: 0 });
  discordState.mockResolvedValue({ connected: true, message: 'Bağlı: Morven Hald MC' });
});

afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
  vi.useRealTimers();
  vi.clearAllMocks();
});

describe('the settings page frame', () => {
  it('heads the page and offers the four tabs, the launcher tab first', async () => {
    await mount();
    expect(text('.sec-head')).toBe('TercihlerAyarlarDeğişiklikler anında kaydediliyor.');
    expect(
      $$('.settings-tab').map((t) => [
        t.querySelector('.settings-tab-title')!.textContent,
        t.querySelector('.settings-tab-subtitle')!.textContent,
      ]),
    ).toEqual([
      ['Launcher', 'Hesap, pencere davranışı'],
      ['Oyun', 'Bellek, çözünürlük, GPU'],
      ['Java', 'JVM argümanları'],
      ['Sistem', 'Donanım ve klasörler'],
    ]);
    expect($$('.settings-tab.on').map((t) => t.getAttribute('aria-selected'))).toEqual(['true']);
    expect(text('.settings-tab.on .settings-tab-title')).toBe('Launcher');
    expect($$('.settings-body .card-label').map((l) => l.textContent)).toEqual([
      'Hesap',
      'Pencere davranışı',
      'Discord',
      'Güncelleme',
    ]);
  });

  it('switches the body with the tab and starts at the launcher tab on every visit', async () => {
    await mount();
    await openTab('Java');
    expect(text('.settings-tab.on .settings-tab-title')).toBe('Java');
    expect(cardByLabel('JVM argümanları')).toBeTruthy();
    await act(() => render(null, root));
    await mount();
    expect(text('.settings-tab.on .settings-tab-title')).toBe('Launcher');
  });
});

describe('the launcher tab', () => {
  it('shows the account and signs out with its button', async () => {
    const onSignOut = vi.fn();
    await mount({ account: 'Demir', onSignOut });
    const card = cardByLabel('Hesap');
    expect(card.querySelector('.account-name')!.textContent).toBe('Demir');
    expect(card.querySelector('.set-hint')!.textContent).toBe(
      'Adınızı değiştirmek için siteden kullanıcı adınızı değiştirin.',
    );
    const button = card.querySelector('button')!;
    expect(button.textContent).toBe('Çıkış yap');
    await act(() => button.click());
    expect(onSignOut).toHaveBeenCalledTimes(1);
  });

  it('saves the close behaviour as a whole settings object', async () => {
    const { saved } = await mount();
    const select = cardByLabel('Pencere davranışı').querySelector('select')!;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ['hide', 'Gizlensin'],
      ['keep', 'Açık kalsın'],
      ['exit', 'Kapansın'],
    ]);
    expect(select.value).toBe('hide');
    await choose(select, 'exit');
    expect(saved).toEqual([{ ...SETTINGS, closeBehaviour: 'exit' }]);
    expect(select.value).toBe('exit');
  });

  it('says the update cannot be switched off', async () => {
    await mount();
    const card = cardByLabel('Güncelleme');
    expect(card.querySelector('.badge-ok')!.textContent).toBe('Her zaman açık');
    expect(card.querySelector('button, input, select')).toBeNull();
  });
});

describe('the presence card', () => {
  it('names the community in bold with a no-break space after it', async () => {
    await mount();
    const hint = cardByLabel('Discord').querySelector('.set-hint')!;
    expect(hint.textContent).toBe(
      'Launcher açıkken arkadaşlarınız sizi Morven Hald MC\u00a0oynuyor olarak görür. Discord kapalıysa bir şey olmaz.',
    );
    expect(hint.querySelector('b')!.textContent).toBe('Morven Hald MC');
  });

  it('asks every 2 s and shows the answer while the switch is on', async () => {
    await mount();
    await advance(0);
    expect(discordState).toHaveBeenCalledTimes(1);
    const card = cardByLabel('Discord');
    expect(card.querySelector('.presence-line')!.textContent).toBe('Bağlı: Morven Hald MC');
    expect(card.querySelector('.presence-line .dot')!.className).toBe('dot');

    discordState.mockResolvedValue({ connected: false, message: 'Discord bulunamadı' });
    await advance(1999);
    expect(discordState).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(discordState).toHaveBeenCalledTimes(2);
    expect(card.querySelector('.presence-line')!.textContent).toBe('Discord bulunamadı');
    expect(card.querySelector('.presence-line .dot')!.className).toBe('dot dot-off');
  });

  it('keeps the last answer when a later ask fails', async () => {
    await mount();
    await advance(0);
    discordState.mockRejectedValue('kapalı');
    await advance(2000);
    expect(discordState).toHaveBeenCalledTimes(2);
    expect(text('.presence-line')).toBe('Bağlı: Morven Hald MC');
  });

  it('hides the status line while the switch is off, though it keeps asking', async () => {
    const { saved } = await mount();
    await advance(0);
    const toggle = cardByLabel('Discord').querySelector<HTMLButtonElement>('[role=switch]')!;
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    await act(() => toggle.click());
    expect(saved).toEqual([{ ...SETTINGS, discord: false }]);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(root.querySelector('.presence-line')).toBeNull();
    await advance(4000);
    expect(discordState).toHaveBeenCalledTimes(3);
    expect(root.querySelector('.presence-line')).toBeNull();
  });

  it('stops asking when the tab is left; a late answer of the old visit does not replace the new one', async () => {
    let answer: (value: PresenceState) => void = () => undefined;
    discordState.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    await mount();
    await openTab('Sistem');
    // The first visit's answer arrives after it was left: the new visit has its own.
    discordState.mockResolvedValue({ connected: false, message: 'yeni' });
    await openTab('Launcher');
    await advance(0);
    await act(() => answer({ connected: true, message: 'eski' }));
    expect(text('.presence-line')).toBe('yeni');
    await openTab('Oyun');
    const before = discordState.mock.calls.length;
    await advance(10_000);
    expect(discordState.mock.calls.length).toBe(before);
  });
});

describe('the game tab', () => {
  it('shows automatic memory as the recommendation with the total beside it', async () => {
    await mount();
    await openTab('Oyun');
    expect(text('.memory-badge')).toBe('6.4 GB / 16.0 GB');
    const slider = $<HTMLInputElement>('.memory-slider');
    // The value the browser shows on its grid is checked in the journey.
    expect([slider.min, slider.max, slider.step]).toEqual(['2048', '9600', '512']);
    expect($$('.memory-marks span').map((m) => m.textContent)).toEqual([
      '2 GB',
      'Öneri 6.4 GB',
      '9.4 GB',
    ]);
    const fill = Number.parseFloat(slider.style.getPropertyValue('--fill'));
    expect(fill).toBeCloseTo(((6553 - 2048) / (9600 - 2048)) * 100, 5);
  });

  it('stores the slider value as a number on every move', async () => {
    const { saved } = await mount();
    await openTab('Oyun');
    const slider = $<HTMLInputElement>('.memory-slider');
    await type(slider, '4096');
    await type(slider, '4608');
    expect(saved.map((s) => s.memoryMb)).toEqual([4096, 4608]);
    expect(text('.memory-badge')).toBe('4.5 GB / 16.0 GB');
    expect(slider.style.getPropertyValue('--fill')).toBe(`${((4608 - 2048) / 7552) * 100}%`);
  });

  it('shows a size it does not offer as the game default and stores nothing for it', async () => {
    const { saved } = await mount();
    await openTab('Oyun');
    const select = cardByLabel('Görüntü').querySelector('select')!;
    expect(select.value).toBe('0x0');
    expect(select.selectedOptions[0].textContent).toBe('Oyunun varsayılanı');
    expect(saved).toEqual([]);
    await choose(select, '1920x1080');
    expect(saved).toEqual([{ ...SETTINGS, width: 1920, height: 1080 }]);
    await choose(select, '0x0');
    expect(saved[1]).toEqual({ ...SETTINGS, width: 0, height: 0 });
  });

  it('switches full screen and picks the graphics card', async () => {
    const { saved } = await mount();
    await openTab('Oyun');
    const toggle = cardByLabel('Görüntü').querySelector<HTMLButtonElement>('[role=switch]')!;
    expect(toggle.getAttribute('aria-label')).toBe('Tam ekran');
    await act(() => toggle.click());
    const gpu = cardByLabel('Ekran kartı').querySelector('select')!;
    expect([...gpu.options].map((o) => o.textContent)).toEqual([
      'Windows karar versin',
      'Yüksek performans',
      'Güç tasarrufu',
    ]);
    await choose(gpu, 'powerSaving');
    // The second edit carries the first.
    expect(saved).toEqual([
      { ...SETTINGS, fullscreen: true },
      { ...SETTINGS, fullscreen: true, gpu: 'powerSaving' },
    ]);
    expect(toggle.className).toBe('toggle on');
  });
});

describe('the java tab', () => {
  it('shows the fixed arguments locked and the whole list the game gets', async () => {
    await mount({ settings: { ...SETTINGS, jvmArgs: ' -Xss2m\n\n-XX:+UseG1GC ' } });
    await openTab('Java');
    const fixed = cardByLabel('Sabit argümanlar');
    expect(fixed.querySelector('.locked-args')!.textContent).toBe(
      '--add-modules jdk.incubator.vector',
    );
    expect(fixed.querySelector('.badge-gold')!.textContent).toBe('Kilitli');
    expect(text('.full-args')).toBe('--add-modules jdk.incubator.vector -Xss2m -XX:+UseG1GC');
    expect(text('.notice')).toBe(
      'Bu alan ileri seviye kullanıcılar için. Hatalı bir argüman oyunu açtırmaz — emin değilseniz boş bırakın, varsayılan ayarlar zaten iyi.',
    );
  });

  it('leaves out the fixed card when there are no fixed arguments', async () => {
    await mount({ system: { ...SYSTEM, systemJvmArgs: [] } });
    await openTab('Java');
    expect(cardByLabel('Sabit argümanlar')).toBeUndefined();
    expect(text('.full-args')).toBe('(argüman yok)');
  });

  it('saves every keystroke and applies the recommendation with its button', async () => {
    const { saved } = await mount();
    await openTab('Java');
    const area = $<HTMLTextAreaElement>('.jvm-args');
    // Spell checking is a property jsdom lacks; the journey checks it in chromium.
    expect([area.rows, area.placeholder]).toEqual([5, '-XX:+UseG1GC …']);
    await type(area, '-X');
    await type(area, '-Xs');
    expect(saved.map((s) => s.jvmArgs)).toEqual(['-X', '-Xs']);
    const apply = cardByLabel('JVM argümanları').querySelector('button')!;
    expect(apply.textContent).toBe('Önerileni uygula');
    await act(() => apply.click());
    expect(saved[2]).toEqual({ ...SETTINGS, jvmArgs: RECOMMENDED_JVM_ARGS });
    expect(area.value).toBe(RECOMMENDED_JVM_ARGS);
    expect(text('.full-args')).toBe(`--add-modules jdk.incubator.vector ${RECOMMENDED_JVM_ARGS}`);
  });
});

describe('the system tab', () => {
  it('polls memory every second while shown and draws the gauge from the answers', async () => {
    await mount();
    await openTab('Sistem');
    await advance(0);
    expect(memoryUsage).toHaveBeenCalledTimes(1);
    expect(text('.gauge-value')).toBe('—');
    expect(text('.gauge-caption')).toBe('oyun kapalı');
    expect($$('.gauge-key-value').map((v) => v.textContent)).toEqual(['—', '7.8 / 15.6 GB']);
    const pc = $('.gauge-pc').getAttribute('stroke-dasharray')!.split(' ').map(Number);
    expect(pc[0]).toBeCloseTo(0.5 * 2 * Math.PI * 46, 6);

    memoryUsage.mockResolvedValue({ totalMb: 16000, usedMb: 12000, gameMb: 4000 });
    await advance(1000);
    expect(memoryUsage).toHaveBeenCalledTimes(2);
    expect(text('.gauge-value')).toBe('3.9 GB');
    expect(text('.gauge-caption')).toBe('oyun şu an');
    expect($$('.gauge-key-value').map((v) => v.textContent)).toEqual(['3.9 GB', '11.7 / 15.6 GB']);
    const game = $('.gauge-game').getAttribute('stroke-dasharray')!.split(' ').map(Number);
    expect(game[0]).toBeCloseTo(0.25 * 2 * Math.PI * 46, 6);

    await openTab('Launcher');
    await advance(5000);
    expect(memoryUsage).toHaveBeenCalledTimes(2);
  });

  it('falls back to the system total and zeros before the first answer', async () => {
    memoryUsage.mockReturnValue(new Promise(() => undefined));
    await mount();
    await openTab('Sistem');
    expect($$('.gauge-key-value').map((v) => v.textContent)).toEqual(['—', '0.0 / 16.0 GB']);
  });

  it('keeps the last memory answer when a later one fails', async () => {
    await mount();
    await openTab('Sistem');
    await advance(0);
    memoryUsage.mockRejectedValue('yok');
    await advance(1000);
    expect($$('.gauge-key-value').map((v) => v.textContent)).toEqual(['—', '7.8 / 15.6 GB']);
  });

  it('lists the hardware with the recommendation marked', async () => {
    await mount();
    await openTab('Sistem');
    const rows = cardByLabel('Donanım').querySelectorAll('.row');
    expect([...rows].map((r) => [r.children[0].textContent, r.children[1].textContent])).toEqual([
      ['İşlemci', '8 çekirdek'],
      ['Toplam bellek', '16.0 GB'],
      ['Ayrılabilir üst sınır', '9.4 GB'],
      ['Önerilen', '6.4 GB'],
    ]);
    expect(rows[3].children[1].className).toBe('value ok');
  });

  it('shows the game folder and opens it with its button', async () => {
    const onOpenFolder = vi.fn();
    await mount({ onOpenFolder });
    await openTab('Sistem');
    const card = cardByLabel('Oyun klasörü');
    expect(card.querySelector('.path-box')!.textContent).toBe('/home/ayla/.local/share/Morvenhald');
    await act(() => card.querySelector('button')!.click());
    expect(onOpenFolder).toHaveBeenCalledTimes(1);
    expect(card.querySelector('input')).toBeNull();
  });

  it('shows a question mark with neither a chosen root nor a data folder', async () => {
    await mount({ system: { ...SYSTEM, defaultRoot: null } });
    await openTab('Sistem');
    expect(text('.path-box')).toBe('?');
  });

  it('shows a chosen game root over the data folder', async () => {
    await mount({ settings: { ...SETTINGS, gameRoot: '/srv/oyun' } });
    await openTab('Sistem');
    expect(text('.path-box')).toBe('/srv/oyun');
  });
});
