import { useEffect, useReducer, useState } from 'preact/hooks';
import { api, onGameClosed, onProgress } from './bridge/api';
import { Backdrop } from './components/Backdrop';
import { NavRail } from './components/NavRail';
import { TitleBar } from './components/TitleBar';
import { ConsolePage } from './pages/console/ConsolePage';
import { GalleryPage } from './pages/gallery/GalleryPage';
import { HomePage } from './pages/home/HomePage';
import { ModsPage } from './pages/mods/ModsPage';
import { ProfilePage } from './pages/profile/ProfilePage';
import { SettingsPage } from './pages/settings/SettingsPage';
import { progressPercent } from './progress';
import { followVisibility, stepSlowAnimations, ticksPerStep } from './motion';
import { INITIAL, rootActions, rootReducer } from './rootState';
import { LoginScreen } from './screens/LoginScreen';
import { UpdateScreen } from './screens/UpdateScreen';
import { useShown } from './useShown';

// While idle, a newer launcher is looked for every half hour.
export const UPDATE_CHECK_MS = 30 * 60 * 1000;

export function AppRoot() {
  const [root, dispatch] = useReducer(rootReducer, INITIAL);
  const shown = useShown();
  // The sequences only use dispatch and the guard, both stable for the root's life.
  const [actions] = useState(() => rootActions(api, dispatch, shown));
  const { state, page, status, settings, system, account, message, progress, error } = root;
  const { updateInfo, serverStatus, version, modTazele } = root;

  // Both subscriptions stand before the first command leaves.
  useEffect(() => {
    const cancels: (() => void)[] = [];
    const keep = (cancel: () => void) => cancels.push(cancel);
    const cancelLate = (cancel: () => void) => cancel();
    const startUp = async () => {
      keep(await shown(onProgress(actions.progress), cancelLate));
      keep(await shown(onGameClosed(actions.gameClosed), cancelLate));
      void actions.startUp();
    };
    // A subscription the shell refuses ends in the error box too.
    startUp().catch(actions.showError);
    return () => cancels.forEach((cancel) => cancel());
  }, [actions, shown]);

  // Nothing moves while the window cannot be seen; the slow animations move
  // on a clock of a few ticks a second.
  useEffect(() => followVisibility(), []);
  useEffect(() => stepSlowAnimations(document, ticksPerStep()), []);

  // The half-hourly check lives only while idle and restarts with a full period.
  useEffect(() => {
    if (state !== 'idle') return;
    const timer = setInterval(actions.checkUpdateWhileIdle, UPDATE_CHECK_MS);
    return () => clearInterval(timer);
  }, [state, actions]);

  const setPage = (next: typeof page) => dispatch({ type: 'pageChosen', page: next });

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
        <LoginScreen onSignedIn={actions.signedIn} />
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
            onPlay={() => void actions.startPlay()}
            onOpenSettings={() => setPage('ayarlar')}
            modTazele={modTazele}
          />
        );
      case 'profil':
        return <ProfilePage status={status} />;
      case 'modlar':
        return <ModsPage status={status} onDegisti={() => dispatch({ type: 'modsChanged' })} />;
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
            onChange={actions.changeSettings}
            onOpenFolder={actions.openFolder}
            onSignOut={() => void actions.signOut()}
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
