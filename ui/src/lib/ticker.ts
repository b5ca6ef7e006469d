import { useSyncExternalStore } from "react";

// One clock for every time display: a single 1 s interval that runs only while something shows
// a time, instead of one timer per card. The displays write their text straight into their own
// element on each tick, so a second passing re-renders no component (and no card).
type Listener = (now: number) => void;

const listeners = new Set<Listener>();
let timer: ReturnType<typeof setInterval> | undefined;
let now = Date.now();

// Registers `listener` for every tick; the returned function unregisters it.
export function onTick(listener: Listener): () => void {
  listeners.add(listener);
  if (timer === undefined) {
    now = Date.now();
    timer = setInterval(() => {
      now = Date.now();
      for (const notify of listeners) notify(now);
    }, 1_000);
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && timer !== undefined) {
      clearInterval(timer);
      timer = undefined;
    }
  };
}

// While nothing subscribes the clock stands still; the first display after a pause must not
// start from that old time.
function snapshot(): number {
  if (timer === undefined && Date.now() - now >= 1_000) now = Date.now();
  return now;
}

// For a component that has to render again each second (none of the dashboard's displays do).
export function useNow(): number {
  return useSyncExternalStore((notify) => onTick(() => notify()), snapshot);
}

export function tickerListenerCount(): number {
  return listeners.size;
}
