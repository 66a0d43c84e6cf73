import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';

const { bridge } = await vi.hoisted(async () => {
  const { makeFakeBridge } = await import('../test/fakeApi');
  return { bridge: makeFakeBridge() };
});
vi.mock('../bridge/api', () => bridge.module);

import { NavRail } from './NavRail';
import { TitleBar } from './TitleBar';

let root: HTMLElement;

beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
});

afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
  bridge.reset();
});

const press = (element: Element, button = 0) =>
  element.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button }));

describe('TitleBar', () => {
  beforeEach(async () => {
    await act(() =>
      render(<TitleBar version="0.4.9" status={null} serverStatus={null} page="galeri" />, root),
    );
  });

  it('reads brand, version, server state and page label from the left', () => {
    const left = root.querySelector('.titlebar-left')!;
    expect([...left.children].map((child) => child.textContent).filter((t) => t !== '')).toEqual([
      'Morven Hald',
      'v0.4.9',
      'Sunucu kapalı',
      'Galeri',
    ]);
  });

  it('minimises and closes the window through the shell', async () => {
    const minimize = root.querySelector('[aria-label="Simge durumuna küçült"]') as HTMLElement;
    const close = root.querySelector('[aria-label="Kapat"]') as HTMLElement;
    expect(minimize.title).toBe('Simge durumuna küçült');
    expect(close.title).toBe('Kapat');
    await act(() => minimize.click());
    await act(() => close.click());
    expect(bridge.windowOps).toEqual(['minimize', 'close']);
  });

  it('starts moving the window on a press on the bar but not on its buttons', () => {
    press(root.querySelector('.brand')!);
    press(root.querySelector('.titlebar')!);
    press(root.querySelector('.ibtn')!);
    press(root.querySelector('.ibtn svg')!);
    press(root.querySelector('.brand')!, 2);
    expect(bridge.windowOps).toEqual(['start_dragging', 'start_dragging']);
  });
});

describe('NavRail', () => {
  it('lists six pages in order with separators where the group changes', async () => {
    await act(() => render(<NavRail page="ana" onSelect={() => undefined} />, root));
    const nav = root.querySelector('nav')!;
    expect(nav.getAttribute('aria-label')).toBe('Sayfalar');
    const items = [...nav.children].map((child) =>
      child.classList.contains('rail-sep') ? '|' : child.getAttribute('aria-label'),
    );
    expect(items).toEqual([
      'Ana sayfa',
      'Profil',
      '|',
      'Modlar',
      'Galeri',
      '|',
      'Konsol',
      'Ayarlar',
    ]);
    const delays = [...nav.querySelectorAll('button')].map(
      (b) => (b as HTMLElement).style.animationDelay,
    );
    expect(delays).toEqual(['100ms', '150ms', '200ms', '250ms', '300ms', '350ms']);
  });

  it('marks the current page and selects another on a click', async () => {
    const onSelect = vi.fn();
    await act(() => render(<NavRail page="konsol" onSelect={onSelect} />, root));
    const current = [...root.querySelectorAll('[aria-current="page"]')];
    expect(current.map((b) => b.getAttribute('aria-label'))).toEqual(['Konsol']);
    expect(current[0].classList.contains('on')).toBe(true);
    await act(() => (root.querySelector('[aria-label="Profil"]') as HTMLElement).click());
    expect(onSelect).toHaveBeenCalledWith('profil');
    expect(root.querySelector('[aria-label="Profil"] .tooltip')?.textContent).toBe('Profil');
  });
});
