import { useEffect, useState } from 'preact/hooks';
import { api, onGameClosed, onProgress, type Unsubscribe } from './bridge/api';

// Until the screens land, the root shows the emblem, the version the back end
// reports and the latest progress text, which proves calls and events both work.
export function AppRoot() {
  const [version, setVersion] = useState('');
  const [message, setMessage] = useState('Başlatılıyor…');

  useEffect(() => {
    let alive = true;
    const cancels: Unsubscribe[] = [];
    const keep = (cancel: Unsubscribe) => (alive ? cancels.push(cancel) : cancel());
    (async () => {
      keep(await onProgress((payload) => alive && setMessage(payload.message)));
      keep(await onGameClosed(() => alive && setMessage('Oyun kapandı.')));
      api.appVersion().then(
        (v) => alive && setVersion(v),
        () => undefined,
      );
    })().catch((reason: unknown) => alive && setMessage(String(reason)));
    return () => {
      alive = false;
      cancels.forEach((cancel) => cancel());
    };
  }, []);

  return (
    <main class="boot backdrop">
      <div class="emblem" role="img" aria-label="Morven Hald" />
      <h1 class="display-strong">Morven Hald</h1>
      {version && <span class="chip">v{version}</span>}
      <p class="boot-message">{message}</p>
    </main>
  );
}
