// The records as the back end writes them: each case below is a value the
// command table or an event allows, or one it rules out.
import { describe, expectTypeOf, it } from 'vitest';
import type { Api } from './api';
import type { FakeBridge } from '../test/fakeApi';
import type {
  CommandArgs,
  CommandName,
  CommandResult,
  CommandTable,
  InstalledItem,
  LogLine,
  PlayerProfile,
  ProgressEvent,
  ProgressStage,
  Skin,
  StatusReport,
  SystemInfo,
  UpdateCheck,
  UpdateProgressEvent,
  WrapperCommand,
  WrapperName,
  WrapperResult,
} from './types';

describe('system_info', () => {
  it('lists the system JVM arguments as texts', () => {
    expectTypeOf({
      totalMemoryMb: 16384,
      recommendedMemoryMb: 6553,
      maxMemoryMb: 9830,
      cpuCount: 8,
      defaultRoot: null,
      systemJvmArgs: ['--add-modules', 'jdk.incubator.vector'],
    }).toMatchTypeOf<SystemInfo>();
    expectTypeOf({
      totalMemoryMb: 1,
      recommendedMemoryMb: 1,
      maxMemoryMb: 1,
      cpuCount: 1,
      defaultRoot: '/d',
      systemJvmArgs: '--add-modules jdk.incubator.vector',
    }).not.toMatchTypeOf<SystemInfo>();
  });
});

describe('texts that are empty rather than null', () => {
  it('has an update check without a release carry empty version and notes', () => {
    expectTypeOf({
      available: false,
      version: '',
      notes: '',
      offline: true,
    }).toMatchTypeOf<UpdateCheck>();
    expectTypeOf({
      available: false,
      version: null,
      notes: null,
      offline: false,
    }).not.toMatchTypeOf<UpdateCheck>();
  });

  it('has a jar the catalogue never named carry an empty project id', () => {
    const jar = {
      title: 'Lithium',
      file: 'lithium.jar',
      system: true,
      iconUrl: null,
      folder: 'mods',
    };
    expectTypeOf({ ...jar, projectId: '' }).toMatchTypeOf<InstalledItem>();
    expectTypeOf({ ...jar, projectId: null }).not.toMatchTypeOf<InstalledItem>();
  });

  it('has a profile without an account carry an empty user name', () => {
    const stats = { totalSeconds: 0, sessions: 0, lastPlayed: 0 };
    expectTypeOf({ username: '', ...stats }).toMatchTypeOf<PlayerProfile>();
    expectTypeOf({ username: null, ...stats }).not.toMatchTypeOf<PlayerProfile>();
  });

  it('has a log line without a stamp carry an empty time and one of four levels', () => {
    expectTypeOf({
      time: '',
      level: 'error' as const,
      text: '[main/ERROR] x',
    }).toMatchTypeOf<LogLine>();
    expectTypeOf({ time: '', level: 'fatal' as const, text: 'x' }).not.toMatchTypeOf<LogLine>();
  });
});

describe('check_status', () => {
  it('names one of the three install states', () => {
    expectTypeOf<StatusReport['state']>().toEqualTypeOf<'install' | 'update' | 'play'>();
  });
});

describe('the mh://progress payload', () => {
  const counters = { filesDone: 0, filesTotal: 0, bytesDone: 0, bytesTotal: 0 };

  it('carries its stage, the four counters and the message', () => {
    expectTypeOf({
      stage: { kind: 'checkingUpdates' as const },
      progress: counters,
      message: 'Güncellemeler kontrol ediliyor…',
    }).toMatchTypeOf<ProgressEvent>();
    expectTypeOf({ message: 'x', progress: null }).not.toMatchTypeOf<ProgressEvent>();
    expectTypeOf({
      stage: { kind: 'launching' as const },
      message: 'x',
    }).not.toMatchTypeOf<ProgressEvent>();
  });

  it('knows every stage by its wire name', () => {
    expectTypeOf<ProgressStage['kind']>().toEqualTypeOf<
      | 'checkingUpdates'
      | 'preparingRuntime'
      | 'downloadingRuntime'
      | 'installingJava'
      | 'syncingMods'
      | 'syncingOverlay'
      | 'checkingPack'
      | 'downloadingPack'
      | 'applyingPack'
      | 'launching'
      | 'done'
    >();
  });

  it('tells a pack download whole or file by file, with its file count', () => {
    expectTypeOf<Extract<ProgressStage, { kind: 'downloadingPack' }>>().toEqualTypeOf<{
      kind: 'downloadingPack';
      full: boolean;
      files: number;
    }>();
    expectTypeOf({ kind: 'downloadingPack' as const }).not.toMatchTypeOf<ProgressStage>();
    expectTypeOf<
      keyof Exclude<ProgressStage, { kind: 'downloadingPack' }>
    >().toEqualTypeOf<'kind'>();
  });
});

describe('the mh://update-progress payload', () => {
  it('carries byte counts only while downloading', () => {
    expectTypeOf({
      downloaded: 5,
      stage: 'indiriliyor' as const,
      total: 0,
    }).toMatchTypeOf<UpdateProgressEvent>();
    expectTypeOf({ stage: 'kuruluyor' as const }).toMatchTypeOf<UpdateProgressEvent>();
    expectTypeOf({ stage: 'indiriliyor' as const }).not.toMatchTypeOf<UpdateProgressEvent>();
  });
});

describe('the command table', () => {
  it('gives every command a wrapper', () => {
    expectTypeOf<Exclude<CommandName, WrapperCommand<WrapperName>>>().toEqualTypeOf<never>();
  });

  it('types each wrapper answer by its command', () => {
    type Answers = { [W in WrapperName]: Awaited<ReturnType<Api[W]>> };
    expectTypeOf<Answers>().toEqualTypeOf<{ [W in WrapperName]: WrapperResult<W> }>();
    expectTypeOf<ReturnType<Api['checkStatus']>>().toEqualTypeOf<Promise<StatusReport>>();
    expectTypeOf<ReturnType<Api['isGameRunning']>>().toEqualTypeOf<Promise<boolean>>();
    expectTypeOf<ReturnType<Api['playerSkin']>>().not.toEqualTypeOf<Promise<unknown>>();
  });

  it('rules out arguments of the wrong type or a missing one', () => {
    expectTypeOf({ limit: 800 }).toMatchTypeOf<CommandArgs<'game_log'>>();
    expectTypeOf({ limit: '800' }).not.toMatchTypeOf<CommandArgs<'game_log'>>();
    expectTypeOf({}).not.toMatchTypeOf<CommandArgs<'save_settings'>>();
    expectTypeOf({
      projectId: 'p',
      title: 't',
      iconUrl: null,
      kind: 'plugin' as const,
    }).not.toMatchTypeOf<CommandArgs<'mod_install'>>();
    expectTypeOf({ username: 'a', password: 'b' }).not.toMatchTypeOf<CommandArgs<'login'>>();
    expectTypeOf({ address: 'x' }).not.toMatchTypeOf<CommandArgs<'check_status'>>();
  });

  it('rules out a wrapper called with the wrong argument', () => {
    expectTypeOf<Api['modInstall']>()
      .parameter(3)
      .toEqualTypeOf<'mod' | 'resourcePack' | 'shader'>();
    expectTypeOf<Api['gameLog']>().parameter(0).toEqualTypeOf<number | undefined>();
    expectTypeOf<Api['saveSettings']>()
      .parameter(0)
      .toEqualTypeOf<CommandArgs<'save_settings'>['settings']>();
  });

  it('answers null where there is nothing to return', () => {
    type Silent = {
      [C in CommandName]: CommandResult<C> extends null ? C : never;
    }[CommandName];
    expectTypeOf<Silent>().toEqualTypeOf<
      | 'save_settings'
      | 'validate_username'
      | 'play'
      | 'open_game_folder'
      | 'open_link'
      | 'mod_remove'
      | 'open_path'
      | 'install_update'
      | 'logout'
    >();
    expectTypeOf<CommandTable['player_skin']['result']>().toEqualTypeOf<Skin | null>();
  });
});

describe('the stand-in bridge', () => {
  it('takes answers of the type the command table gives', () => {
    expectTypeOf<Parameters<FakeBridge['take']>[0]>().toEqualTypeOf<WrapperName>();
    const take = (null as unknown as FakeBridge).take;
    expectTypeOf(take<'checkStatus'>)
      .returns.toHaveProperty('resolve')
      .parameter(0)
      .toEqualTypeOf<StatusReport>();
    expectTypeOf(take<'login'>)
      .returns.toHaveProperty('args')
      .toEqualTypeOf<[username: string, password: string, code?: string | null]>();
  });

  it('mocks every wrapper with its own signature', () => {
    expectTypeOf<FakeBridge['module']['api']['gameLog']>().toMatchTypeOf<Api['gameLog']>();
    expectTypeOf<keyof FakeBridge['module']['api']>().toEqualTypeOf<WrapperName>();
  });
});
