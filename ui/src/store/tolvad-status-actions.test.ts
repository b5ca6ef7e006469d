import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { tolvadStatusReader } from "../api/tolvad-status";
import type { FetchFunction } from "../api/request";
import { fakeClient, service } from "../test/fake-client";
import { createAppStore } from "./app-store";

const synced = { connection: { state: "connected", lastError: null } };

async function storeWith(services: ReturnType<typeof service>[], fetchImpl: FetchFunction) {
  const store = createAppStore(fakeClient(services), tolvadStatusReader(fetchImpl));
  await store.getState().fetchServices();
  return store;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => vi.useRealTimers());

describe("sync service status polling", () => {
  it.each<[string, ReturnType<typeof service>[], FetchFunction, string]>([
    ["absent", [service("web")], vi.fn(), "Tolvad service not found"],
    ["stopped", [service("tolvad", {}, { state: "Stopped", port: 9 })], vi.fn(), "Tolvad service not running"],
    ["running without a port", [service("tolvad")], vi.fn(), "Tolvad service not running"],
    ["answering 503", [service("tolvad", {}, { port: 9 })],
      async () => new Response("down", { status: 503, statusText: "Service Unavailable" }), "HTTP 503: Service Unavailable"],
    ["throwing a non-error", [service("tolvad", {}, { port: 9 })],
      async () => Promise.reject("weird"), "Unknown error fetching tolvad status"],
  ])("records the failure when the service is %s", async (_case, services, fetchImpl, expected) => {
    const store = await storeWith(services, fetchImpl);
    await store.getState().fetchTolvadStatus();
    expect(store.getState().tolvadStatusError).toBe(expected);
    expect(store.getState().tolvadStatusLastFetch).toBe(Date.now());
    expect(console.error).toHaveBeenCalledWith("Failed to fetch tolvad status:", expect.anything());
  });

  it("gives up on a status page that does not answer within 3 s", async () => {
    const hanging: FetchFunction = (_url, init) =>
      new Promise((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(new Error("aborted"))));
    const store = await storeWith([service("tolvad", {}, { port: 9 })], hanging);
    const fetching = store.getState().fetchTolvadStatus();
    await vi.advanceTimersByTimeAsync(2_999);
    expect(store.getState().tolvadStatusLastFetch).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await fetching;
    expect(store.getState().tolvadStatusError).toBe("Timeout fetching tolvad status (3s)");
  });

  it("polls the service's port at once and every 3 s until stopped, keeping the last document", async () => {
    const fetchImpl = vi.fn<FetchFunction>(async () => new Response(JSON.stringify(synced)));
    const store = await storeWith([service("tolvad", {}, { port: 18090 })], fetchImpl);
    store.getState().startTolvadPolling();
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchImpl).toHaveBeenCalledWith("http://localhost:18090/status", expect.objectContaining({ headers: { Accept: "application/json" } }));
    await vi.advanceTimersByTimeAsync(6_000);
    expect(fetchImpl).toHaveBeenCalledTimes(3);
    expect(store.getState().tolvadStatus).toEqual(synced);
    expect(store.getState().tolvadStatusError).toBeNull();

    store.getState().startTolvadPolling(); // a second start replaces the timer, it does not add one
    await vi.advanceTimersByTimeAsync(3_000);
    expect(fetchImpl).toHaveBeenCalledTimes(5);
    store.getState().stopTolvadPolling();
    await vi.advanceTimersByTimeAsync(9_000);
    expect(fetchImpl).toHaveBeenCalledTimes(5);
    expect(store.getState().tolvadStatus).toEqual(synced);
  });
});
