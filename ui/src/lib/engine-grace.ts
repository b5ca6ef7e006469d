import { useReducer, useEffect } from "react";
import type { OrchestratorStatus } from "../api/types";
import { pollIntervalMs } from "../store/connection-actions";
import { useAppStore } from "../store/store-context";

export const defaultReconcileIntervalMs = 5_000;

// The engine's reconcile interval, as its status tells it (the time between its last cycle and
// its next), else its default of 5 s.
export function reconcileIntervalMs(status: OrchestratorStatus | null | undefined): number {
  const reconciler = status?.reconciler as { last_reconciliation_at?: unknown; next_reconciliation_at?: unknown } | null | undefined;
  const last = typeof reconciler?.last_reconciliation_at === "string" ? Date.parse(reconciler.last_reconciliation_at) : NaN;
  const next = typeof reconciler?.next_reconciliation_at === "string" ? Date.parse(reconciler.next_reconciliation_at) : NaN;
  const interval = next - last;
  return Number.isFinite(interval) && interval > 0 && interval <= 600_000 ? interval : defaultReconcileIntervalMs;
}

// How late a check or restart may be before the page calls it overdue: one reconcile interval
// (the engine acts on its next cycle), plus one poll, since the page sees each record up to
// one poll after the engine wrote it.
export function useEngineGraceMs(): number {
  return useAppStore((state) => reconcileIntervalMs(state.orchestratorStatus)) + pollIntervalMs;
}

// Renders the caller again just after each of `times` passes (and at no other tick), so a count
// of future times stays right without a second-by-second render.
export function useRenderAtTimes(times: readonly string[]): void {
  const [passed, bump] = useReducer((count: number) => count + 1, 0);
  useEffect(() => {
    const now = Date.now();
    const next = times.map((time) => Date.parse(time)).find((time) => time > now);
    if (next === undefined) return;
    // Timers cap at about 24.8 days; a later time is looked at again then.
    const timer = setTimeout(bump, Math.min(next - now + 20, 2_000_000_000));
    return () => clearTimeout(timer);
  }, [times, passed]);
}
