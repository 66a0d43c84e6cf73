// The records as the back end writes them: each case below is a value the
// command table or an event allows, or one it rules out.
import { describe, expectTypeOf, it } from 'vitest';
import type {
  InstalledItem,
  LogLine,
  PlayerProfile,
  ProgressEvent,
  ProgressStage,
  StatusReport,
  SystemInfo,
  UpdateCheck,
  UpdateProgressEvent,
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
