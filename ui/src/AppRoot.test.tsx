import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';

const handlers = new Map<string, (payload?: unknown) => void>();
const cancels = { progress: vi.fn(), closed: vi.fn() };

vi.mock('./bridge/api', () => ({
  api: { appVersion: vi.fn(async () => '0.4.9') },
  onProgress: vi.fn(
    async (h: (p: unknown) => void) => (handlers.set('progress', h), cancels.progress),
  ),
  onGameClosed: vi.fn(async (h: () => void) => (handlers.set('closed', h), cancels.closed)),
}));

import { AppRoot } from './AppRoot';
import { api } from './bridge/api';

const flush = () =>
  act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

afterEach(() => {
  handlers.clear();
  vi.clearAllMocks();
});

describe('AppRoot', () => {
  it('shows the version and the latest progress text, and cancels on unmount', async () => {
    const root = document.createElement('div');
    document.body.append(root);
    await act(() => render(<AppRoot />, root));
    await flush();
    expect(api.appVersion).toHaveBeenCalledTimes(1);
    expect(root.querySelector('.chip')?.textContent).toBe('v0.4.9');

    await act(() =>
      handlers.get('progress')!({
        stage: { kind: 'syncingMods' },
        progress: { filesDone: 1, filesTotal: 3, bytesDone: 10, bytesTotal: 30 },
        message: 'İndiriliyor',
      }),
    );
    expect(root.querySelector('.boot-message')?.textContent).toBe('İndiriliyor');
    await act(() => handlers.get('closed')!());
    expect(root.querySelector('.boot-message')?.textContent).toBe('Oyun kapandı.');

    await act(() => render(null, root));
    expect(cancels.progress).toHaveBeenCalledTimes(1);
    expect(cancels.closed).toHaveBeenCalledTimes(1);
  });

  it('shows no version chip when app_version fails', async () => {
    vi.mocked(api.appVersion).mockRejectedValueOnce('bozuk');
    const root = document.createElement('div');
    await act(() => render(<AppRoot />, root));
    await flush();
    expect(root.querySelector('.chip')).toBeNull();
    await act(() => render(null, root));
  });
});
