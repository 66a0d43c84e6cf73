import { useEffect, useRef, useState } from 'preact/hooks';

// Answers that land after their component went away are dropped. A guard
// settles as the answer does while its scope is open and never once it closed;
// a value that arrives too late goes to `late` (a subscription to cancel).
export interface Shown {
  <T>(answer: Promise<T>, late?: (value: T) => void): Promise<T>;
  // The callback, doing nothing once the scope closed.
  handler<A extends unknown[]>(callback: (...args: A) => void): (...args: A) => void;
}

interface Scope {
  open: boolean;
}

function guardOf(current: () => Scope): Shown {
  const shown = <T>(answer: Promise<T>, late?: (value: T) => void) => {
    const scope = current();
    return new Promise<T>((resolve, reject) => {
      answer.then(
        (value) => (scope.open ? resolve(value) : late?.(value)),
        (reason: unknown) => scope.open && reject(reason),
      );
    });
  };
  shown.handler =
    <A extends unknown[]>(callback: (...args: A) => void) =>
    (...args: A) => {
      if (current().open) callback(...args);
    };
  return shown;
}

// A scope outside any component, closed by hand.
export function openScope(): { shown: Shown; close: () => void } {
  const scope = { open: true };
  return {
    shown: guardOf(() => scope),
    close: () => {
      scope.open = false;
    },
  };
}

// The guard of a component: its scope is the component's life, or, given keys,
// lasts until one of them changes. Its identity never changes.
export function useShown(keys: readonly unknown[] = []): Shown {
  const scopeRef = useRef<Scope>({ open: true });
  const [guard] = useState(() => guardOf(() => scopeRef.current));
  useEffect(
    () => {
      if (!scopeRef.current.open) scopeRef.current = { open: true };
      const own = scopeRef.current;
      return () => {
        own.open = false;
      };
    },
    // The keys are the caller's dependency list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    keys,
  );
  return guard;
}
