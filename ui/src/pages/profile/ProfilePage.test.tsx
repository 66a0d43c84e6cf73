import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { PlayerProfile, Skin, StatusReport } from '../../bridge/types';

vi.mock('../../bridge/api', () => ({
  api: { profile: vi.fn(), playerSkin: vi.fn() },
}));

import { api } from '../../bridge/api';
import { ProfilePage } from './ProfilePage';

const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAEAAAABACAYAAACqaXHeAAAAAXNSR0IArs4c6QAAAA==';

const status: StatusReport = {
  state: 'play',
  downloadBytes: 0,
  packVersion: '1.4.0',
  minecraft: '1.21.4',
  modCount: 7,
  server: '127.0.0.1:25565',
  reachable: true,
  foreignMods: [],
};

const profile: PlayerProfile = {
  username: 'MorvenDemo',
  totalSeconds: 3725,
  sessions: 4,
  lastPlayed: new Date(2025, 2, 5, 14, 7).getTime() / 1000,
};

function deferred<T>() {
  let resolve: (value: T) => void = () => undefined;
  let reject: (reason: unknown) => void = () => undefined;
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

let root: HTMLElement;

async function mount(s: StatusReport | null) {
  root = document.createElement('div');
  document.body.append(root);
  await act(() => render(<ProfilePage status={s} />, root));
}

const text = (selector: string) => root.querySelector(selector)?.textContent ?? null;
const all = (selector: string) => [...root.querySelectorAll(selector)].map((e) => e.textContent);

afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
  vi.resetAllMocks();
});

describe('ProfilePage', () => {
  it('pulses the placeholder and waits for the name before the answers', async () => {
    vi.mocked(api.profile).mockReturnValue(deferred<PlayerProfile>().promise);
    vi.mocked(api.playerSkin).mockReturnValue(deferred<Skin | null>().promise);
    await mount(null);
    expect(api.profile).toHaveBeenCalledTimes(1);
    expect(api.playerSkin).toHaveBeenCalledTimes(1);
    expect(root.querySelector('.skin-placeholder.waiting .skin-gem')).not.toBeNull();
    expect(text('.skin-caption')).toBe('Görünüm alınıyor…');
    expect(text('.identity-name')).toBe('…');
    expect(text('.identity .badge-gold')).toBe('Yerel hesap');
    expect(all('.stat-value')).toEqual(['—', '—', '0']);
    expect(text('.sec-head .kicker')).toBe('Hesap');
    expect(text('.sec-head .title')).toBe('Oyuncu profili');
    expect(text('.sec-head .sub')).toBe('Kimliğiniz, görünümünüz ve oynama istatistikleriniz.');
  });

  it('fills the identity and play time from the profile', async () => {
    vi.mocked(api.profile).mockResolvedValue(profile);
    vi.mocked(api.playerSkin).mockResolvedValue(null);
    await mount(status);
    expect(text('.identity-name')).toBe('MorvenDemo');
    expect(all('.stat-caption')).toEqual(['Oynama süresi', 'Son giriş', 'Oturum sayısı']);
    expect(all('.stat-value')).toEqual(['1 sa 2 dk', '05.03.2025 14:07', '4']);
    expect(text('.page-note')).toBe(
      'Oynama sürenizi launcher tutuyor. Otuz saniyeden kısa oturumlar sayılmaz.',
    );
  });

  it('shows a still placeholder and a local account without a skin', async () => {
    vi.mocked(api.profile).mockResolvedValue(profile);
    vi.mocked(api.playerSkin).mockResolvedValue(null);
    await mount(status);
    expect(root.querySelector('.skin-placeholder:not(.waiting)')).not.toBeNull();
    expect(root.querySelector('.skin-area')).toBeNull();
    expect(text('.skin-caption')).toBe('Görünüm alınamadı');
    expect(text('.identity .badge')).toBe('Yerel hesap');
  });

  it('treats a failed skin like no skin', async () => {
    vi.mocked(api.profile).mockResolvedValue(profile);
    vi.mocked(api.playerSkin).mockRejectedValue('görünüm alınamadı');
    await mount(status);
    expect(text('.skin-caption')).toBe('Görünüm alınamadı');
  });

  it('refuses a skin that is not a plain PNG data URI', async () => {
    vi.mocked(api.profile).mockResolvedValue(profile);
    vi.mocked(api.playerSkin).mockResolvedValue({
      dataUri: 'data:image/png;base64,AAAA"); background: url(https://x.test/',
      premium: true,
      slim: false,
    });
    await mount(status);
    expect(root.querySelector('.skin-area')).toBeNull();
    expect(text('.skin-caption')).toBe('Görünüm alınamadı');
    expect(text('.identity .badge')).toBe('Yerel hesap');
  });

  it('draws a premium skin as a figure of six parts', async () => {
    vi.mocked(api.profile).mockResolvedValue(profile);
    vi.mocked(api.playerSkin).mockResolvedValue({ dataUri: PNG, premium: true, slim: false });
    await mount(status);
    const area = root.querySelector('.skin-area') as HTMLElement;
    expect(area.style.getPropertyValue('--skin')).toBe(`url("${PNG}")`);
    expect(
      [...root.querySelectorAll('.skin-part')].map((p) => p.getAttribute('data-part')),
    ).toEqual(['kafa', 'govde', 'sag-kol', 'sol-kol', 'sag-bacak', 'sol-bacak']);
    expect(root.querySelectorAll('.skin-face.skin-base').length).toBe(36);
    expect(root.querySelectorAll('.skin-face.skin-overlay').length).toBe(36);
    expect(text('.skin-caption')).toBe('Mojang görünümünüz');
    expect(text('.identity .badge-ok')).toBe('Mojang hesabı');
  });

  it('calls a skin the site gave a default one', async () => {
    vi.mocked(api.profile).mockResolvedValue(profile);
    vi.mocked(api.playerSkin).mockResolvedValue({ dataUri: PNG, premium: false, slim: true });
    await mount(status);
    expect(text('.skin-caption')).toBe('Varsayılan görünüm');
    expect(text('.identity .badge-gold')).toBe('Yerel hesap');
    const arm = root.querySelector('[data-part="sag-kol"] [data-face="on"]') as HTMLElement;
    expect(arm.style.width).toBe('21px');
  });

  it('sums up the installation from the status', async () => {
    vi.mocked(api.profile).mockResolvedValue(profile);
    vi.mocked(api.playerSkin).mockResolvedValue(null);
    await mount(status);
    const rows = [...root.querySelectorAll('.row')].map((row) => [
      row.querySelector('.label')?.textContent,
      row.querySelector('.value')?.textContent,
      row.querySelector('.value')?.classList.contains('ok'),
    ]);
    expect(rows).toEqual([
      ['Sunucu', 'Morven Hald', false],
      ['Minecraft', '1.21.4', false],
      ['Kaynak paketi', 'Yüklü', true],
      ['Mod', '7 adet', false],
    ]);
    expect(text('.card-pad:not(.identity) .card-label')).toBe('Kurulum');
  });

  it('dashes the installation without status', async () => {
    vi.mocked(api.profile).mockResolvedValue(profile);
    vi.mocked(api.playerSkin).mockResolvedValue(null);
    await mount(null);
    expect(all('.row .value')).toEqual(['Morven Hald', '—', '—', '—']);
  });
});
