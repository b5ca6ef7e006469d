import type { TolvadStatusReader } from "../api/tolvad-status";
import { syncServiceName } from "../lib/route-decision";
import type { AppState } from "./app-state";

export const tolvadPollIntervalMs = 3_000;

type Get = () => AppState;
type Set = (partial: Partial<AppState>) => void;

function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return "Unknown error fetching tolvad status";
}

// The sync service's status page, polled on a timer of its own beside the store's 2 s polling.
export function tolvadStatusActions(get: Get, set: Set, readStatus: TolvadStatusReader) {
  let timer: ReturnType<typeof setInterval> | undefined;

  const stopTolvadPolling = () => {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  };

  async function fetchTolvadStatus(): Promise<void> {
    try {
      const service = get().services.find((candidate) => candidate.name === syncServiceName);
      if (!service) throw new Error("Tolvad service not found");
      const port = service.status.port;
      if (service.status.state.toLowerCase() !== "running" || typeof port !== "number") {
        throw new Error("Tolvad service not running");
      }
      const status = await readStatus(port);
      set({ tolvadStatus: status, tolvadStatusError: null, tolvadStatusLastFetch: Date.now() });
    } catch (failure) {
      console.error("Failed to fetch tolvad status:", failure);
      set({ tolvadStatusError: failureText(failure), tolvadStatusLastFetch: Date.now() });
    }
  }

  function startTolvadPolling(): void {
    stopTolvadPolling();
    void fetchTolvadStatus();
    timer = setInterval(() => void fetchTolvadStatus(), tolvadPollIntervalMs);
  }

  return { fetchTolvadStatus, startTolvadPolling, stopTolvadPolling };
}
