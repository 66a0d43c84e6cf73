import { useEffect } from 'preact/hooks';

// Asks at once and then every `periodMs` while the caller is shown. Answers that
// arrive after it went away are dropped; failures are ignored. `ask` and `take`
// should keep their identity (a bridge wrapper, a state setter), or the timer
// starts over.
export function usePoll<T>(ask: () => Promise<T>, periodMs: number, take: (answer: T) => void) {
  useEffect(() => {
    let alive = true;
    const once = () => {
      ask().then(
        (answer) => {
          if (alive) take(answer);
        },
        () => undefined,
      );
    };
    once();
    const timer = setInterval(once, periodMs);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [ask, periodMs, take]);
}
