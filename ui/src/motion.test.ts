import { afterEach, describe, expect, it } from 'vitest';
import {
  followVisibility,
  makeStepper,
  STEP_MS,
  STEPPED,
  ticksPerStep,
  UNSEEN,
  type SteppedAnimation,
} from './motion';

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

describe('the clock of the slow animations', () => {
  class FakeAnimation implements SteppedAnimation {
    currentTime: number;
    paused = false;
    constructor(
      readonly animationName: string,
      shown = 0,
    ) {
      this.currentTime = shown;
    }
    pause() {
      this.paused = true;
    }
  }

  function world(animations: FakeAnimation[], slots = 1) {
    const state = { now: 1000, hidden: false, styledPause: new Set<SteppedAnimation>() };
    const tick = makeStepper(
      {
        animations: () => animations,
        now: () => state.now,
        pausedByStyle: (a) => state.styledPause.has(a),
        unseen: () => state.hidden,
      },
      slots,
    );
    return { state, tick };
  }

  it('holds each slow animation and moves it on to the time it would show if it ran freely', () => {
    const mote = new FakeAnimation('mote', 40);
    const { state, tick } = world([mote]);
    tick();
    expect(mote.paused).toBe(true);
    expect(mote.currentTime).toBe(40);
    state.now += STEP_MS;
    tick();
    expect(mote.currentTime).toBe(40 + STEP_MS);
    state.now += 3 * STEP_MS;
    tick();
    expect(mote.currentTime).toBe(40 + 4 * STEP_MS);
  });

  it('steps the slowest drifts on fewer ticks than the motes, never far behind', () => {
    const mote = new FakeAnimation('mote');
    const aura = new FakeAnimation('aura');
    const { state, tick } = world([mote, aura]);
    tick();
    const every = STEPPED.get('aura')!;
    let moteSteps = 0;
    let auraSteps = 0;
    for (let i = 1; i <= 2 * every; i += 1) {
      state.now += STEP_MS;
      const [moteBefore, auraBefore] = [mote.currentTime, aura.currentTime];
      tick();
      if (mote.currentTime !== moteBefore) moteSteps += 1;
      if (aura.currentTime !== auraBefore) auraSteps += 1;
      expect(mote.currentTime).toBe(i * STEP_MS);
      expect(aura.currentTime).toBeLessThanOrEqual(i * STEP_MS);
      expect(aura.currentTime).toBeGreaterThan(i * STEP_MS - every * STEP_MS);
    }
    expect(moteSteps).toBe(2 * every);
    expect(auraSteps).toBe(2);
  });

  it('deals the motes over the ticks of a step in runs of neighbours, each still moving once a step to its own time', () => {
    const motes = Array.from({ length: 8 }, () => new FakeAnimation('mote'));
    const breathe = new FakeAnimation('breathe');
    const { state, tick } = world([...motes, breathe], 2);
    tick();
    const half = STEP_MS / 2;
    const moves = motes.map(() => 0);
    let breaths = 0;
    let lastRun = -1;
    for (let i = 1; i <= 8; i += 1) {
      state.now += half;
      const before = motes.map((m) => m.currentTime);
      const breathBefore = breathe.currentTime;
      tick();
      const moved = motes.flatMap((m, n) => (m.currentTime !== before[n] ? [n] : []));
      // The first four together, the other four on the next tick.
      const run = moved[0] < 4 ? 0 : 1;
      expect(moved).toEqual([0, 1, 2, 3].map((n) => n + 4 * run));
      if (i > 1) expect(run).not.toBe(lastRun);
      lastRun = run;
      for (const n of moved) expect(motes[n].currentTime).toBe(i * half);
      motes.forEach((m, n) => (moves[n] += m.currentTime !== before[n] ? 1 : 0));
      if (breathe.currentTime !== breathBefore) breaths += 1;
    }
    // Over four steps: four moves each, none more than a step behind.
    expect(moves).toEqual(motes.map(() => 4));
    for (const mote of motes) expect(mote.currentTime).toBeGreaterThanOrEqual(8 * half - STEP_MS);
    expect(breaths).toBe(4);
  });

  it('skips the ticks between steps without a look while no mote moves', () => {
    const mote = new FakeAnimation('mote');
    const hero = new FakeAnimation('hero-zoom');
    let looks = 0;
    const state = { now: 1000 };
    const tick = makeStepper(
      {
        animations: () => {
          looks += 1;
          return [mote, hero];
        },
        now: () => state.now,
        pausedByStyle: (a) => a === mote,
        unseen: () => false,
      },
      2,
    );
    for (let i = 0; i < 16; i += 1) {
      tick();
      state.now += STEP_MS / 2;
    }
    // One look a step, and one between the first two, where the motes were
    // taken over before the style sheet's pause was asked for.
    expect(looks).toBe(9);
    expect(mote.currentTime).toBe(0);
    expect(hero.currentTime).toBeGreaterThan(0);
  });

  it('keeps a step one tick in a browser and deals it over two in the launcher’s window', () => {
    expect(ticksPerStep({} as Window)).toBe(1);
    const gtk = { webkit: { messageHandlers: { mh: { postMessage: () => undefined } } } };
    expect(ticksPerStep(gtk as unknown as Window)).toBe(2);
  });

  it('leaves the quick animations alone', () => {
    const sheen = new FakeAnimation('fill-sheen', 7);
    const { state, tick } = world([sheen]);
    tick();
    state.now += STEP_MS;
    tick();
    expect(sheen.paused).toBe(false);
    expect(sheen.currentTime).toBe(7);
  });

  it('keeps an animation the style sheet pauses where it stood, and goes on from there', () => {
    const mote = new FakeAnimation('mote', 0);
    const { state, tick } = world([mote]);
    tick();
    state.now += STEP_MS;
    tick();
    expect(mote.currentTime).toBe(STEP_MS);
    state.styledPause.add(mote);
    for (let i = 0; i < 10; i += 1) {
      state.now += STEP_MS;
      tick();
    }
    expect(mote.currentTime).toBe(STEP_MS);
    state.styledPause.clear();
    state.now += STEP_MS;
    tick();
    expect(mote.currentTime).toBe(2 * STEP_MS);
  });

  it('moves nothing while the window cannot be seen', () => {
    const hero = new FakeAnimation('hero-zoom', 0);
    const { state, tick } = world([hero]);
    tick();
    state.hidden = true;
    for (let i = 0; i < 10; i += 1) {
      state.now += STEP_MS;
      tick();
    }
    expect(hero.currentTime).toBe(0);
  });

  it('asks for every animation’s style before it moves any', () => {
    const log: string[] = [];
    const logged = (name: string) => {
      let time = 0;
      return {
        animationName: name,
        get currentTime() {
          return time;
        },
        set currentTime(value: CSSNumberish | null) {
          log.push('move');
          time = Number(value);
        },
        pause: () => log.push('move'),
      };
    };
    const animations = [logged('mote'), logged('skin-spin'), logged('breathe')];
    const state = { now: 1000 };
    const tick = makeStepper({
      animations: () => animations,
      now: () => state.now,
      pausedByStyle: () => {
        log.push('style');
        return false;
      },
      unseen: () => false,
    });
    for (let i = 0; i < 3; i += 1) {
      tick();
      state.now += STEP_MS;
      expect(log.lastIndexOf('style')).toBeLessThan(log.indexOf('move'));
      expect(log).toContain('move');
      log.length = 0;
    }
  });
});
