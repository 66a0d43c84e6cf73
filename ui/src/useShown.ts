import { useEffect, useRef, useState } from 'preact/hooks';

// Answers that land after their component went away are dropped.
export interface Shown {
  // For awaiting: settles as the answer does while the scope is open, never once
  // it closed; a value that arrives too late goes to `late` (a subscription to
  // cancel).
  <T>(answer: Promise<T>, late?: (value: T) => void): Promise<T>;
  // Hands the answer or the refusal on, in the turn it arrives, while open.
  take<T>(
    answer: Promise<T>,
    onValue: (value: T) => void,
    onRefusal: (reason: unknown) => void,
  ): void;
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
  shown.take = <T>(
    answer: Promise<T>,
    onValue: (value: T) => void,
    onRefusal: (reason: unknown) => void,
  ) => {
    answer.then(shown.handler(onValue), shown.handler(onRefusal));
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
