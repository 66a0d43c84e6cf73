// While the document cannot be seen (the window hidden during play, or
// minimised), its root carries `data-unseen` and the style sheet pauses every
// animation; they go on where they stood once the window shows again.
export const UNSEEN = 'data-unseen';

export function followVisibility(doc: Document = document): () => void {
  const apply = () => doc.documentElement.toggleAttribute(UNSEEN, doc.visibilityState === 'hidden');
  apply();
  doc.addEventListener('visibilitychange', apply);
  return () => {
    doc.removeEventListener('visibilitychange', apply);
    doc.documentElement.removeAttribute(UNSEEN);
  };
}

// The slow endless animations (the aura's drift, the motes' rise, the hero's
// zoom, the emblem's float, the large button's glow, the skin's turn) change
// by a pixel or less from one sixtieth of a second to the next, yet each frame
// costs a redraw of the whole window when the page is drawn in software. They
// are held still and moved on together by one clock a few times a second, so
// the page draws a few frames a second instead of sixty. Their keyframes and
// easing stay the style sheet's; only the sampling is coarser. The quick ones
// (progress sheens, pulses, entry animations) run as the style sheet says.
//
// Ticks between two steps of each, at one tick per STEP_MS. The motes rise
// some forty pixels a second and the skin turns eighteen degrees a second:
// eight steps a second. The emblem floats and the hero zooms by two pixels a
// second at most: two steps, a pixel each. The aura's soft gradients drift a
// few pixels a second at the window's edge: one step a second.
export const STEPPED = new Map([
  ['mote', 1],
  ['breathe', 1],
  ['skin-spin', 1],
  ['float', 4],
  ['hero-zoom', 4],
  ['aura', 8],
]);
export const STEP_MS = 125;

// Where the engine paints the page without layers (WebKitGTK in the launcher's
// window, whose DMA-BUF renderer the launcher turns off), a frame repaints
// everything beneath what moved, aura included. Eight motes moved in one frame
// leave more small boxes to repaint than the engine paints one by one, so it
// paints the single box around them all: most of the window. Dealt over two
// ticks of half a step (every mote still moves eight times a second), a frame
// repaints only four motes, and the window is updated in the box around what
// was repainted: dealt as neighbours in document order (the motes stand left to
// right), the four of one tick lie in one half of the window. A browser
// composites the motes as layers and pays per frame instead, so there a step
// stays one tick.
export const DEALT = new Set(['mote']);

export function ticksPerStep(win: Window = window): number {
  const engine = win as Window & { webkit?: { messageHandlers?: { mh?: unknown } } };
  return engine.webkit?.messageHandlers?.mh ? 2 : 1;
}

// What the clock needs of an animation (a subset of the Web Animations API).
export interface SteppedAnimation {
  readonly animationName?: string;
  currentTime: CSSNumberish | null;
  pause(): void;
}

export interface StepperSources {
  animations: () => Iterable<SteppedAnimation>;
  now: () => number;
  // The style sheet pauses an animation (the covered backdrop, a hovered skin).
  pausedByStyle: (animation: SteppedAnimation) => boolean;
  unseen: () => boolean;
}

// One tick of the clock: takes over every stepped animation it has not seen
// yet and sets each to the time it would show if it ran freely. An animation
// the style sheet pauses stays where it stood and later goes on from there.
// Every animation is read before any is moved: asking for the style after a
// change makes the engine work out the whole style again, once per question.
// With `slots` ticks to a step, the animations named in DEALT that are taken
// together are dealt over the ticks of each step in runs of neighbours, the
// others move on the step's first tick. The ticks between are skipped without
// a look while none of those moves (the backdrop covered by the shell).
export function makeStepper(sources: StepperSources, slots = 1): () => void {
  const origins = new WeakMap<SteppedAnimation, number>();
  const phases = new WeakMap<SteppedAnimation, number>();
  let ticks = 0;
  let dealing = false;
  return () => {
    if (sources.unseen()) return;
    const tick = ticks;
    ticks += 1;
    const stepStarts = tick % slots === 0;
    if (!stepStarts && !dealing) return;
    if (stepStarts) dealing = false;
    const now = sources.now();
    const taken: SteppedAnimation[] = [];
    const moved: [SteppedAnimation, number][] = [];
    for (const animation of sources.animations()) {
      const every = STEPPED.get(animation.animationName ?? '');
      if (every === undefined) continue;
      const origin = origins.get(animation);
      if (origin === undefined || sources.pausedByStyle(animation)) {
        origins.set(animation, now - Number(animation.currentTime ?? 0));
        if (origin === undefined) taken.push(animation);
      } else {
        if (DEALT.has(animation.animationName ?? '')) dealing = true;
        if ((tick - (phases.get(animation) ?? 0)) % (every * slots) === 0) {
          moved.push([animation, now - origin]);
        }
      }
    }
    if (deal(taken, phases, slots)) dealing = true;
    for (const animation of taken) animation.pause();
    for (const [animation, time] of moved) animation.currentTime = time;
  };
}

// Sets the tick within a step on which each newly taken animation moves: the
// k-th of n of one DEALT name on tick floor(k * slots / n), the rest on the
// first. Tells whether any was dealt.
function deal(
  taken: readonly SteppedAnimation[],
  phases: WeakMap<SteppedAnimation, number>,
  slots: number,
): boolean {
  const dealt = new Map<string, SteppedAnimation[]>();
  for (const animation of taken) {
    const name = animation.animationName ?? '';
    if (!DEALT.has(name)) {
      phases.set(animation, 0);
      continue;
    }
    const run = dealt.get(name) ?? [];
    run.push(animation);
    dealt.set(name, run);
  }
  for (const run of dealt.values()) {
    run.forEach((animation, k) => phases.set(animation, Math.floor((k * slots) / run.length)));
  }
  return dealt.size > 0;
}

function pausedByStyle(animation: SteppedAnimation): boolean {
  const effect = (animation as unknown as Animation).effect as KeyframeEffect | null;
  const target = effect?.target;
  if (!target) return false;
  const style = getComputedStyle(target, effect.pseudoElement);
  return style.animationPlayState.split(',')[0].trim() === 'paused';
}

// Runs the clock over the document's animations until the returned stop, at
// `slots` ticks to a step. Where the engine has no Web Animations API nothing
// is done.
export function stepSlowAnimations(
  doc: Document = document,
  slots = 1,
  period = STEP_MS,
): () => void {
  if (typeof doc.getAnimations !== 'function') return () => undefined;
  const tick = makeStepper(
    {
      // Endless only: with reduced motion every animation runs once, at once.
      animations: () =>
        doc
          .getAnimations()
          .filter(
            (a) => a.effect?.getTiming().iterations === Infinity,
          ) as unknown as SteppedAnimation[],
      now: () => Number(doc.timeline.currentTime ?? 0),
      pausedByStyle,
      unseen: () => doc.visibilityState === 'hidden',
    },
    slots,
  );
  tick();
  const timer = setInterval(tick, period / slots);
  return () => clearInterval(timer);
}
