import { useEffect, useState } from "react";
import { probeReadiness } from "../api/readiness-probe";
import type { FetchFunction } from "../api/request";

export const probeIntervalMs = 500;

// Probes at once, then every 500 ms until the first success; a probe never overlaps the last.
export function useEngineReady(base: string, fetchImpl: FetchFunction): boolean {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const probe = async () => {
      if (await probeReadiness(fetchImpl, base)) {
        if (stopped) return;
        console.log("[Service] API is ready");
        setReady(true);
        return;
      }
      if (!stopped) timer = setTimeout(probe, probeIntervalMs);
    };
    void probe();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [base, fetchImpl]);
  return ready;
}
