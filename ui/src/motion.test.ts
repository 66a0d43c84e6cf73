import { afterEach, describe, expect, it } from 'vitest';
import { followVisibility, UNSEEN } from './motion';

// jsdom's document is always visible; the state a window reports is set here.
function report(state: DocumentVisibilityState) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

const unseen = () => document.documentElement.hasAttribute(UNSEEN);

afterEach(() => {
  delete (document as { visibilityState?: unknown }).visibilityState;
});

describe('following the window’s visibility', () => {
  it('marks the page unseen while the window is hidden and seen again once shown', () => {
    const stop = followVisibility();
    expect(unseen()).toBe(false);
    report('hidden');
    expect(unseen()).toBe(true);
    report('visible');
    expect(unseen()).toBe(false);
    stop();
  });

  it('starts unseen when the window is already hidden', () => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    const stop = followVisibility();
    expect(unseen()).toBe(true);
    stop();
  });

  it('lets go of the page when it stops following', () => {
    const stop = followVisibility();
    report('hidden');
    stop();
    expect(unseen()).toBe(false);
    report('hidden');
    expect(unseen()).toBe(false);
  });
});
