import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { UpdateProgressEvent } from '../bridge/types';

const { bridge } = await vi.hoisted(async () => {
  const { makeFakeBridge } = await import('../test/fakeApi');
  return { bridge: makeFakeBridge() };
});
vi.mock('../bridge/api', () => bridge.module);

import { UpdateScreen } from './UpdateScreen';

let root: HTMLElement;
const OFFER = { available: true, version: '0.5.0', notes: 'gizli notlar', offline: false };

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
const text = (selector: string) => root.querySelector(selector)?.textContent ?? null;
const pressUpdate = async () => {
  await act(() => (root.querySelector('button.play') as HTMLButtonElement).click());
  await flush();
};
const emit = async (payload: UpdateProgressEvent) => {
  await act(() => bridge.emit('mh://update-progress', payload));
};
const steps = () =>
  [...root.querySelectorAll('.step')].map((step) => `${step.className}:${step.textContent}`);

beforeEach(async () => {
  root = document.createElement('div');
  document.body.append(root);
  await act(() => render(<UpdateScreen info={OFFER} />, root));
  await flush();
});

afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
  bridge.reset();
});

describe('UpdateScreen', () => {
  it('offers the new version with its texts and no notes and no way back', () => {
    expect(text('.login-sub')).toBe('Güncelleme mevcut');
    expect(text('.version-badge')).toBe('v0.5.0');
    expect(text('.update-line')).toBe('Yeni sürüm hazır.');
    expect(text('.update-must')).toBe('Oynamak için güncellemen gerekiyor.');
    expect([...root.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['GÜNCELLE']);
    expect(root.textContent).not.toContain('gizli notlar');
  });

  it('starts with a sweeping bar while the length is unknown', async () => {
    await pressUpdate();
    expect(bridge.has('installUpdate')).toBe(true);
    expect(text('.progress-stage')).toBe('İndiriliyor…');
    expect(root.querySelector('.fill-sweep')).not.toBeNull();
    expect(root.querySelector('.progress-pct')).toBeNull();
    expect(root.querySelector('.progress-bytes')).toBeNull();
    expect(text('.update-hint')).toBe('Birazdan hazır.');
    expect(steps()).toEqual([
      'step current:İndiriliyor',
      'step:Kuruluyor',
      'step:Yeniden başlatılıyor',
    ]);
  });

  it('shows the percentage Turkish style, the bar and the bytes while downloading', async () => {
    await pressUpdate();
    await emit({ stage: 'indiriliyor', downloaded: 1536, total: 4096 });
    expect(text('.progress-pct')).toBe('%38');
    expect((root.querySelector('.fill') as HTMLElement).style.width).toBe('38%');
    expect(text('.progress-bytes')).toBe('1.5 KB / 4.0 KB');
  });

  it('fills the bar in the later stages and keeps the last counts', async () => {
    await pressUpdate();
    await emit({ stage: 'indiriliyor', downloaded: 4096, total: 4096 });
    await emit({ stage: 'kuruluyor' });
    expect(text('.progress-stage')).toBe('Kuruluyor…');
    expect((root.querySelector('.fill') as HTMLElement).style.width).toBe('100%');
    expect(root.querySelector('.progress-pct')).toBeNull();
    expect(root.querySelector('.progress-bytes')).toBeNull();
    expect(steps()).toEqual([
      'step passed:İndiriliyor',
      'step current:Kuruluyor',
      'step:Yeniden başlatılıyor',
    ]);
    await emit({ stage: 'yeniden-basliyor' });
    expect(text('.progress-stage')).toBe('Yeniden başlatılıyor…');
    expect(steps()[2]).toBe('step current:Yeniden başlatılıyor');
  });

  it('names an unknown stage by the first label', async () => {
    await pressUpdate();
    // A stage a newer back end might send.
    await emit({ stage: 'bilinmeyen' } as unknown as UpdateProgressEvent);
    expect(text('.progress-stage')).toBe('İndiriliyor…');
  });

  it('returns to the button with the error after a failed install', async () => {
    await pressUpdate();
    bridge.take('installUpdate').reject('İmza doğrulanamadı');
    await flush();
    expect(text('.error')).toBe('İmza doğrulanamadı');
    expect(text('button.play')).toBe('GÜNCELLE');
    await pressUpdate();
    expect(root.querySelector('.error')).toBeNull();
    expect(root.querySelector('.progress')).not.toBeNull();
  });

  it('listens to update progress only while shown', async () => {
    expect(bridge.listening('mh://update-progress')).toBe(true);
    await act(() => render(null, root));
    expect(bridge.cancelled).toEqual(['mh://update-progress']);
  });
});
