// The root's state: one record, changed only by the events below, each of which
// is one entry of the transition table. The command sequences that raise the
// events (start-up, refresh, play, sign-in and sign-out) come after it.
import type { Api } from './bridge/api';
import type {
  LoginResult,
  ProgressCounters,
  ServerStatus,
  Settings,
  StatusReport,
  SystemInfo,
  UpdateCheck,
} from './bridge/types';
import type { PageId } from './pages/shared/table';
import type { Shown } from './useShown';

export type AppState = 'loading' | 'update' | 'login' | 'idle' | 'working' | 'running' | 'error';

export interface RootState {
  state: AppState;
  page: PageId;
  status: StatusReport | null;
  settings: Settings | null;
  system: SystemInfo | null;
  account: string;
  message: string;
  progress: ProgressCounters | null;
  error: string | null;
  updateInfo: UpdateCheck | null;
  serverStatus: ServerStatus | null;
  version: string;
  modTazele: number;
}

export const INITIAL: RootState = {
  state: 'loading',
  page: 'ana',
  status: null,
  settings: null,
  system: null,
  account: '',
  message: 'Başlatılıyor…',
  progress: null,
  error: null,
  updateInfo: null,
  serverStatus: null,
  version: '',
  modTazele: 0,
};

export const GAME_OPEN = 'Oyun açık.';
export const CHECKING = 'Güncellemeler kontrol ediliyor…';
export const GAME_CLOSED = 'Oyun kapandı.';

export type RootEvent =
  | { type: 'progress'; message: string; progress: ProgressCounters }
  | { type: 'version'; version: string }
  | { type: 'updateOffered'; info: UpdateCheck }
  | { type: 'basicsLoaded'; settings: Settings; system: SystemInfo }
  | { type: 'foundRunning' }
  | { type: 'signInNeeded' }
  | { type: 'accountKnown'; username: string }
  | { type: 'refreshStarted' }
  | { type: 'statusChecked'; status: StatusReport }
  | { type: 'serverStatus'; serverStatus: ServerStatus | null }
  | { type: 'failed'; reason: unknown }
  | { type: 'playStarted' }
  | { type: 'gameStarted' }
  | { type: 'gameClosed' }
  | { type: 'signedIn'; username: string }
  | { type: 'signedOut' }
  | { type: 'settingsChanged'; settings: Settings }
  | { type: 'pageChosen'; page: PageId }
  | { type: 'modsChanged' };

type Transitions = {
  [K in RootEvent['type']]: (s: RootState, e: Extract<RootEvent, { type: K }>) => RootState;
};

export const TRANSITIONS: Transitions = {
  // In any state, and only message and progress.
  progress: (s, e) => ({ ...s, message: e.message, progress: e.progress }),
  version: (s, e) => ({ ...s, version: e.version }),
  updateOffered: (s, e) => ({ ...s, updateInfo: e.info, state: 'update' }),
  basicsLoaded: (s, e) => ({ ...s, settings: e.settings, system: e.system }),
  foundRunning: (s) => ({ ...s, state: 'running', message: GAME_OPEN }),
  signInNeeded: (s) => ({ ...s, state: 'login' }),
  accountKnown: (s, e) => ({ ...s, account: e.username }),
  refreshStarted: (s) => ({ ...s, state: 'loading', message: CHECKING }),
  statusChecked: (s, e) => ({ ...s, status: e.status, progress: null, state: 'idle' }),
  serverStatus: (s, e) => ({ ...s, serverStatus: e.serverStatus }),
  // The error box: the rejection as text.
  failed: (s, e) => ({ ...s, error: String(e.reason), state: 'error' }),
  // The hero keeps the earlier message until the play command reports.
  playStarted: (s) => ({ ...s, state: 'working', error: null }),
  gameStarted: (s) => ({ ...s, state: 'running', message: GAME_OPEN, progress: null }),
  gameClosed: (s) => ({ ...s, state: 'idle', message: GAME_CLOSED, progress: null }),
  signedIn: (s, e) => ({
    ...s,
    account: e.username,
    settings: s.settings ? { ...s.settings, username: e.username } : s.settings,
  }),
  // The server state, the settings and the system stay.
  signedOut: (s) => ({ ...s, account: '', status: null, page: 'ana', error: null, state: 'login' }),
  settingsChanged: (s, e) => ({ ...s, settings: e.settings }),
  pageChosen: (s, e) => ({ ...s, page: e.page }),
  modsChanged: (s) => ({ ...s, modTazele: s.modTazele + 1 }),
};

export function rootReducer(s: RootState, e: RootEvent): RootState {
  return (TRANSITIONS[e.type] as (s: RootState, e: RootEvent) => RootState)(s, e);
}

export type RootApi = Pick<
  Api,
  | 'appVersion'
  | 'checkUpdate'
  | 'loadSettings'
  | 'systemInfo'
  | 'isGameRunning'
  | 'accountStatus'
  | 'checkStatus'
  | 'serverStatus'
  | 'play'
  | 'logout'
  | 'saveSettings'
  | 'openGameFolder'
>;

// The root's command sequences. `shown` drops what arrives once the root went
// away, so a sequence stops there; `dispatch` is only called while it is shown.
export function rootActions(api: RootApi, dispatch: (e: RootEvent) => void, shown: Shown) {
  const send = shown.handler(dispatch);
  const showError = (reason: unknown) => send({ type: 'failed', reason });

  const refresh = async () => {
    send({ type: 'refreshStarted' });
    let status: StatusReport;
    try {
      status = await shown(api.checkStatus());
    } catch (reason) {
      showError(reason);
      return;
    }
    send({ type: 'statusChecked', status });
    shown.take(
      api.serverStatus(status.server),
      (found) => send({ type: 'serverStatus', serverStatus: found ?? null }),
      () => send({ type: 'serverStatus', serverStatus: null }),
    );
  };

  // Six commands leave at once; their answers are taken in a fixed order, and
  // the sequence stops at the first that decides the screen.
  const startUp = async () => {
    shown.take(
      api.appVersion(),
      (version) => send({ type: 'version', version }),
      () => undefined,
    );
    const update = api.checkUpdate();
    const basics = Promise.all([api.loadSettings(), api.systemInfo(), api.isGameRunning()]);
    const signedIn = api.accountStatus();
    // What the sequence stops before waiting for must not surface as unhandled.
    for (const pending of [update, basics, signedIn]) pending.catch(() => undefined);

    const offer = await shown(update);
    if (offer.available) {
      send({ type: 'updateOffered', info: offer });
      return;
    }
    const [settings, system, running] = await shown(basics);
    send({ type: 'basicsLoaded', settings, system });
    if (running) {
      send({ type: 'foundRunning' });
      return;
    }
    const who = await shown(signedIn);
    if (!who.loggedIn) {
      send({ type: 'signInNeeded' });
      return;
    }
    send({ type: 'accountKnown', username: who.username });
    await refresh();
  };

  return {
    startUp: () => startUp().catch(showError),
    showError,
    refresh,
    progress: (payload: { message: string; progress: ProgressCounters }) =>
      send({ type: 'progress', message: payload.message, progress: payload.progress }),
    gameClosed: shown.handler(() => {
      dispatch({ type: 'gameClosed' });
      void refresh();
    }),
    // The half-hourly check: only a newer launcher changes anything.
    checkUpdateWhileIdle: () => {
      shown.take(
        api.checkUpdate(),
        (offer) => offer.available && send({ type: 'updateOffered', info: offer }),
        () => undefined,
      );
    },
    startPlay: async () => {
      send({ type: 'playStarted' });
      try {
        await shown(api.play());
      } catch (reason) {
        showError(reason);
        return;
      }
      send({ type: 'gameStarted' });
    },
    signedIn: (result: LoginResult) => {
      send({ type: 'signedIn', username: result.username });
      void refresh();
    },
    signOut: async () => {
      try {
        await shown(api.logout());
      } catch (reason) {
        showError(reason);
        return;
      }
      send({ type: 'signedOut' });
    },
    changeSettings: (settings: Settings) => {
      send({ type: 'settingsChanged', settings });
      api.saveSettings(settings).catch(() => undefined);
    },
    openFolder: () => {
      api.openGameFolder().catch(showError);
    },
  };
}

export type RootActions = ReturnType<typeof rootActions>;
