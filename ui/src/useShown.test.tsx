import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { openScope, useShown, type Shown } from './useShown';

const settle = async () => {
  for (let i = 0; i < 4; i++) await Promise.resolve();
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe('openScope', () => {
  it('passes answers and refusals on while open', async () => {
    const { shown } = openScope();
    await expect(shown(Promise.resolve(5))).resolves.toBe(5);
    await expect(shown(Promise.reject('hata'))).rejects.toBe('hata');
  });

  it('drops what settles after it closed, and hands a late value to `late`', async () => {
    const { shown, close } = openScope();
    const answer = deferred<number>();
    const refusal = deferred<number>();
    const seen = vi.fn();
    const late = vi.fn();
    shown(answer.promise, late).then(seen, seen);
    shown(refusal.promise).then(seen, seen);
    close();
    answer.resolve(7);
    refusal.reject('hata');
    await settle();
    expect(seen).not.toHaveBeenCalled();
    expect(late).toHaveBeenCalledWith(7);
  });

  it('takes an answer in the turn it arrives, and nothing once closed', async () => {
    const { shown, close } = openScope();
    const seen: string[] = [];
    shown.take(
      Promise.resolve('ilk'),
      (v) => seen.push(v),
      () => seen.push('hata'),
    );
    shown.take(
      Promise.reject('red'),
      (v) => seen.push(v),
      (r) => seen.push(`hata ${r}`),
    );
    await Promise.resolve();
    expect(seen).toEqual(['ilk', 'hata red']);
    const late = deferred<string>();
    const refused = deferred<string>();
    shown.take(
      late.promise,
      (v) => seen.push(v),
      () => seen.push('hata'),
    );
    shown.take(
      refused.promise,
      (v) => seen.push(v),
      () => seen.push('hata'),
    );
    close();
    late.resolve('geç');
    refused.reject('geç');
    await settle();
    expect(seen).toEqual(['ilk', 'hata red']);
  });

  it('runs a guarded callback only while open', () => {
    const { shown, close } = openScope();
    const callback = vi.fn();
    const guarded = shown.handler(callback);
    guarded(1, 2);
    close();
    guarded(3);
    expect(callback.mock.calls).toEqual([[1, 2]]);
  });
});

describe('useShown', () => {
  let root: HTMLElement | undefined;
  afterEach(() => root?.remove());

  function mount(key: number, take: (shown: Shown) => void) {
    function Probe({ k }: { k: number }) {
      take(useShown([k]));
      return null;
    }
    root = document.createElement('div');
    const draw = (k: number) => act(() => render(<Probe k={k} />, root!));
    draw(key);
    return { draw, unmount: () => act(() => render(null, root!)) };
  }

  it('keeps one guard for the component and drops answers once it is gone', async () => {
    const guards = new Set<Shown>();
    const probe = mount(1, (shown) => guards.add(shown));
    probe.draw(1);
    expect(guards.size).toBe(1);
    const [shown] = guards;
    const answer = deferred<string>();
    const seen = vi.fn();
    shown(answer.promise).then(seen);
    probe.unmount();
    answer.resolve('geç');
    await settle();
    expect(seen).not.toHaveBeenCalled();
  });

  it('drops an answer asked for under an earlier key', async () => {
    let shown!: Shown;
    const probe = mount(1, (s) => (shown = s));
    const first = deferred<string>();
    const second = deferred<string>();
    const seen = vi.fn();
    shown(first.promise).then(seen);
    probe.draw(2);
    shown(second.promise).then(seen);
    first.resolve('eski');
    second.resolve('yeni');
    await settle();
    expect(seen.mock.calls).toEqual([['yeni']]);
    probe.unmount();
  });
});
