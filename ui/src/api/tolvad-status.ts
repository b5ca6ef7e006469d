import { isRecord } from "../lib/is-record";
import type { FetchFunction } from "./request";
import type { TolvadStatus } from "./tolvad-status-types";

export const tolvadStatusTimeoutMs = 3_000;

export type TolvadStatusReader = (port: number) => Promise<TolvadStatus>;

// The sync service's own status page on this machine, abandoned after 3 s.
export function tolvadStatusReader(fetchImpl: FetchFunction = (input, init) => globalThis.fetch(input, init)): TolvadStatusReader {
  return async (port) => {
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, tolvadStatusTimeoutMs);
    try {
      const response = await fetchImpl(`http://localhost:${port}/status`, {
        headers: { Accept: "application/json" },
        signal: controller.signal,
      });
      if (!response.ok) throw new Error(`HTTP ${response.status}: ${response.statusText}`);
      const document: unknown = await response.json();
      if (!isRecord(document)) {
        throw new Error("The status page did not answer with an object");
      }
      return document as TolvadStatus;
    } catch (failure) {
      if (timedOut) throw new Error("Timeout fetching tolvad status (3s)");
      throw failure;
    } finally {
      clearTimeout(timer);
    }
  };
}
