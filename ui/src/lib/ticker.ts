import { useSyncExternalStore } from "react";

// One clock for every time display: a single 1 s interval that runs only while something shows
// a time, instead of one timer per card.
const listeners = new Set<() => void>();
let timer: ReturnType<typeof setInterval> | undefined;
let now = Date.now();

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (timer === undefined) {
    now = Date.now();
    timer = setInterval(() => {
      now = Date.now();
      for (const notify of listeners) notify();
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

export function useNow(): number {
  return useSyncExternalStore(subscribe, snapshot);
}

export function tickerListenerCount(): number {
  return listeners.size;
}
