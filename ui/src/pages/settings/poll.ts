import { useEffect } from 'preact/hooks';
import { useShown } from '../../useShown';

// Asks at once and then every `periodMs` while the caller is shown. Answers that
// arrive after it went away are dropped; failures are ignored. `ask` and `take`
// should keep their identity (a bridge wrapper, a state setter), or the timer
// starts over.
export function usePoll<T>(ask: () => Promise<T>, periodMs: number, take: (answer: T) => void) {
  const shown = useShown([ask, periodMs, take]);
  useEffect(() => {
    const once = () => {
      shown.take(ask(), take, () => undefined);
    };
    once();
    const timer = setInterval(once, periodMs);
    return () => clearInterval(timer);
  }, [ask, periodMs, take, shown]);
}
