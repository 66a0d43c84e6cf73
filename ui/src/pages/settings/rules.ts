// The settings page's pure rules: formatting, the choices its controls offer
// and the figures its memory displays are drawn from.

import type { MemoryUsage, Settings, SystemInfo } from '../../bridge/types';

export type SettingsTabId = 'launcher' | 'oyun' | 'java' | 'sistem';

export const TABS: readonly { id: SettingsTabId; title: string; subtitle: string }[] = [
  { id: 'launcher', title: 'Launcher', subtitle: 'Hesap, pencere davranışı' },
  { id: 'oyun', title: 'Oyun', subtitle: 'Bellek, çözünürlük, GPU' },
  { id: 'java', title: 'Java', subtitle: 'JVM argümanları' },
  { id: 'sistem', title: 'Sistem', subtitle: 'Donanım ve klasörler' },
];

export interface Choice<T extends string = string> {
  value: T;
  label: string;
}

export const CLOSE_CHOICES: readonly Choice<Settings['closeBehaviour']>[] = [
  { value: 'hide', label: 'Gizlensin' },
  { value: 'keep', label: 'Açık kalsın' },
  { value: 'exit', label: 'Kapansın' },
];

export const GPU_CHOICES: readonly Choice<Settings['gpu']>[] = [
  { value: 'auto', label: 'Windows karar versin' },
  { value: 'highPerformance', label: 'Yüksek performans' },
  { value: 'powerSaving', label: 'Güç tasarrufu' },
];

// 0 × 0 leaves the window size to the game.
export const RESOLUTIONS: readonly (readonly [number, number])[] = [
  [0, 0],
  [1280, 720],
  [1600, 900],
  [1920, 1080],
  [2560, 1440],
];

export const RESOLUTION_CHOICES: readonly Choice[] = RESOLUTIONS.map(([w, h]) => ({
  value: resolutionValue(w, h),
  label: w === 0 && h === 0 ? 'Oyunun varsayılanı' : `${w} × ${h}`,
}));

export const RECOMMENDED_JVM_ARGS =
  '-XX:+UnlockExperimentalVMOptions -XX:+UseG1GC -XX:G1NewSizePercent=20 -XX:G1ReservePercent=20 -XX:MaxGCPauseMillis=50 -XX:G1HeapRegionSize=32M';

export const SLIDER_MIN_MB = 2048;
export const SLIDER_STEP_MB = 512;

// The full length of the gauge's rings: a circle of radius 46 units.
export const GAUGE_RADIUS = 46;
export const GAUGE_CIRCUMFERENCE = 2 * Math.PI * GAUGE_RADIUS;

// MB as GB with exactly one decimal; toFixed rounds a tie upward, and MB / 1024
// is always exact in binary, so 6400 MB reads 6.3.
export function gb(mb: number): string {
  return (mb / 1024).toFixed(1);
}

export function resolutionValue(width: number, height: number): string {
  return `${width}x${height}`;
}

// The select's value back into the two numbers it was made from.
export function parseResolution(value: string): { width: number; height: number } {
  const [w, h] = value.split('x');
  return { width: Number(w), height: Number(h) };
}

// What a select shows: its value when that is one of its choices, else the first.
export function shownChoice(value: string, choices: readonly Choice[]): string {
  return choices.some((c) => c.value === value) ? value : (choices[0]?.value ?? '');
}

// 0 stands for automatic, which the launcher sizes as the recommendation.
export function chosenMemoryMb(settings: Settings, system: SystemInfo): number {
  return settings.memoryMb === 0 ? system.recommendedMemoryMb : settings.memoryMb;
}

// How far the slider's track is filled, in percent.
export function sliderFillPercent(chosenMb: number, maxMb: number): number {
  const percent = ((chosenMb - SLIDER_MIN_MB) / Math.max(1, maxMb - SLIDER_MIN_MB)) * 100;
  return Math.min(100, Math.max(0, percent));
}

// The arguments the game is started with: the fixed ones, then the player's own.
export function fullJvmList(systemJvmArgs: readonly string[], jvmArgs: string): string {
  const own = jvmArgs.split(/\s+/).filter((piece) => piece !== '');
  const all = [...systemJvmArgs, ...own];
  return all.length === 0 ? '(argüman yok)' : all.join(' ');
}

export interface MemoryFigures {
  total: number;
  used: number;
  game: number;
}

// Before the first answer (or with a total of 0) the system's total stands in.
export function memoryFigures(answer: MemoryUsage | null, system: SystemInfo): MemoryFigures {
  return {
    total: answer?.totalMb ? answer.totalMb : system.totalMemoryMb,
    used: answer?.usedMb ?? 0,
    game: answer?.gameMb ?? 0,
  };
}

// The share of the ring a part of the total takes.
export function gaugeFraction(part: number, total: number): number {
  return Math.min(1, Math.max(0, part / Math.max(1, total)));
}

// The game's memory as the gauge writes it: nothing while no game uses any.
export function gameMemoryText(gameMb: number): string {
  return gameMb > 0 ? `${gb(gameMb)} GB` : '—';
}

// The path box's text: the chosen root, else the data folder, else "?".
export function gameFolderText(settings: Settings, system: SystemInfo): string {
  if (settings.gameRoot !== '') return settings.gameRoot;
  return system.defaultRoot ? system.defaultRoot : '?';
}
