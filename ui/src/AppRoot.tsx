import { useEffect, useRef, useState } from 'preact/hooks';
import { api, onGameClosed, onProgress, type Unsubscribe } from './bridge/api';
import type {
  LoginResult,
  ProgressCounters,
  ServerStatus,
  Settings,
  StatusReport,
  SystemInfo,
  UpdateCheck,
} from './bridge/types';
import { Backdrop } from './components/Backdrop';
import { NavRail } from './components/NavRail';
import { TitleBar } from './components/TitleBar';
import { ConsolePage } from './pages/ConsolePage';
import { GalleryPage } from './pages/GalleryPage';
import { HomePage } from './pages/HomePage';
import { ModsPage } from './pages/ModsPage';
import { ProfilePage } from './pages/ProfilePage';
import type { PageId } from './pages/props';
import { SettingsPage } from './pages/SettingsPage';
import { progressPercent } from './progress';
import { followVisibility, stepSlowAnimations } from './motion';
import { LoginScreen } from './screens/LoginScreen';
import { UpdateScreen } from './screens/UpdateScreen';

export type AppState = 'loading' | 'update' | 'login' | 'idle' | 'working' | 'running' | 'error';

// While idle, a newer launcher is looked for every half hour.
export const UPDATE_CHECK_MS = 30 * 60 * 1000;

export function AppRoot() {
  const [state, setState] = useState<AppState>('loading');
  const [page, setPage] = useState<PageId>('ana');
  const [status, setStatus] = useState<StatusReport | null>(null);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [system, setSystem] = useState<SystemInfo | null>(null);
  const [account, setAccount] = useState('');
  const [message, setMessage] = useState('Başlatılıyor…');
  const [progress, setProgress] = useState<ProgressCounters | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [updateInfo, setUpdateInfo] = useState<UpdateCheck | null>(null);
  const [serverStatus, setServerStatus] = useState<ServerStatus | null>(null);
  const [version, setVersion] = useState('');
  const [modTazele, setModTazele] = useState(0);
  // Answers that arrive after the root went away are dropped.
  const aliveRef = useRef(true);

  // The functions below only use setters and the ref, so the versions the
  // start-up effect captured stay valid for the root's whole life.
  const showError = (reason: unknown) => {
    if (!aliveRef.current) return;
    setError(String(reason));
    setState('error');
  };

  const refresh = async () => {
    setState('loading');
    setMessage('Güncellemeler kontrol ediliyor…');
    let answer: StatusReport;
    try {
      answer = await api.checkStatus();
    } catch (reason) {
      showError(reason);
      return;
    }
    if (!aliveRef.current) return;
    setStatus(answer);
    setProgress(null);
    setState('idle');
    api.serverStatus(answer.server).then(
      (found) => aliveRef.current && setServerStatus(found ?? null),
      () => aliveRef.current && setServerStatus(null),
    );
  };

  const gameClosed = () => {
    if (!aliveRef.current) return;
    setState('idle');
    setMessage('Oyun kapandı.');
    setProgress(null);
    void refresh();
  };

  useEffect(() => {
    aliveRef.current = true;
    const cancels: Unsubscribe[] = [];
    const keep = (cancel: Unsubscribe) => (aliveRef.current ? cancels.push(cancel) : cancel());

    const startUp = async () => {
      keep(
        await onProgress((payload) => {
          if (!aliveRef.current) return;
          setMessage(payload.message);
          setProgress(payload.progress);
        }),
      );
      if (!aliveRef.current) return;
      keep(await onGameClosed(gameClosed));
      if (!aliveRef.current) return;
      api.appVersion().then(
        (v) => aliveRef.current && setVersion(v),
        () => undefined,
      );
      const update = api.checkUpdate();
      const basics = Promise.all([api.loadSettings(), api.systemInfo(), api.isGameRunning()]);
      const signedIn = api.accountStatus();
      // What the sequence stops before waiting for must not surface as unhandled.
      for (const pending of [update, basics, signedIn]) pending.catch(() => undefined);

      const offer = await update;
      if (!aliveRef.current) return;
      if (offer.available) {
        setUpdateInfo(offer);
        setState('update');
        return;
      }
      const [loaded, info, running] = await basics;
      if (!aliveRef.current) return;
      setSettings(loaded);
      setSystem(info);
      if (running) {
        setState('running');
        setMessage('Oyun açık.');
        return;
      }
      const who = await signedIn;
      if (!aliveRef.current) return;
      if (!who.loggedIn) {
        setState('login');
        return;
      }
      setAccount(who.username);
      await refresh();
    };
    startUp().catch(showError);

    return () => {
      aliveRef.current = false;
      cancels.forEach((cancel) => cancel());
    };
    // Start-up runs once; its handlers use setters and the alive ref only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Nothing moves while the window cannot be seen; the slow animations move
  // on a clock of a few ticks a second.
  useEffect(() => followVisibility(), []);
  useEffect(() => stepSlowAnimations(), []);

  // The half-hourly check lives only while idle and restarts with a full period.
  useEffect(() => {
    if (state !== 'idle') return;
    const timer = setInterval(() => {
      api.checkUpdate().then(
        (offer) => {
          if (!aliveRef.current || !offer.available) return;
          setUpdateInfo(offer);
          setState('update');
        },
        () => undefined,
      );
    }, UPDATE_CHECK_MS);
    return () => clearInterval(timer);
  }, [state]);

  const startPlay = async () => {
    setState('working');
    setError(null);
    try {
      await api.play();
    } catch (reason) {
      showError(reason);
      return;
    }
    if (!aliveRef.current) return;
    setState('running');
    setMessage('Oyun açık.');
    setProgress(null);
  };

  const signedIn = (result: LoginResult) => {
    setAccount(result.username);
    setSettings((current) => (current ? { ...current, username: result.username } : current));
    void refresh();
  };

  const signOut = async () => {
    try {
      await api.logout();
    } catch (reason) {
      showError(reason);
      return;
    }
    if (!aliveRef.current) return;
    setAccount('');
    setStatus(null);
    setPage('ana');
    setError(null);
    setState('login');
  };

  const changeSettings = (next: Settings) => {
    setSettings(next);
    api.saveSettings(next).catch(() => undefined);
  };

  const openFolder = () => {
    api.openGameFolder().catch(showError);
  };

  if (state === 'update' && updateInfo) {
    return (
      <>
        <Backdrop />
        <UpdateScreen info={updateInfo} />
      </>
    );
  }
  if (state === 'login') {
    return (
      <>
        <Backdrop />
        <LoginScreen onSignedIn={signedIn} />
      </>
    );
  }

  const busy = state === 'loading' || state === 'working';
  const running = state === 'running';
  const current = () => {
    switch (page) {
      case 'ana':
        return (
          <HomePage
            status={status}
            message={message}
            progress={progress}
            percent={progressPercent(progress)}
            busy={busy}
            running={running}
            onPlay={() => void startPlay()}
            onOpenSettings={() => setPage('ayarlar')}
            modTazele={modTazele}
          />
        );
      case 'profil':
        return <ProfilePage status={status} />;
      case 'modlar':
        return <ModsPage status={status} onDegisti={() => setModTazele((n) => n + 1)} />;
      case 'galeri':
        return <GalleryPage />;
      case 'konsol':
        return <ConsolePage running={running} />;
      case 'ayarlar':
        return settings && system ? (
          <SettingsPage
            settings={settings}
            system={system}
            account={account}
            onChange={changeSettings}
            onOpenFolder={openFolder}
            onSignOut={() => void signOut()}
          />
        ) : null;
    }
  };

  return (
    <>
      <Backdrop covered />
      <div class="shell screen" data-state={state}>
        <TitleBar version={version} status={status} serverStatus={serverStatus} page={page} />
        <div class="shell-row">
          <NavRail page={page} onSelect={setPage} />
          <div class="shell-main">
            <div class="shell-art" aria-hidden="true" />
            <main class="shell-body">
              {current()}
              {error && <pre class="error error-box">{error}</pre>}
            </main>
          </div>
        </div>
      </div>
    </>
  );
}
