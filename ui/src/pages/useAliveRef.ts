import { useEffect, useRef } from 'preact/hooks';

// True while the component is shown: answers that land after it has gone are dropped.
export function useAliveRef() {
  const aliveRef = useRef(true);
  useEffect(() => {
    aliveRef.current = true;
    return () => {
      aliveRef.current = false;
    };
  }, []);
  return aliveRef;
}
