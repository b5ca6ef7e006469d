import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/api-error";
import { fakeClient, refused, runningStatus, service } from "../test/fake-client";
import { createAppStore } from "./app-store";

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => vi.useRealTimers());

const connection = (store: ReturnType<typeof createAppStore>) => {
  const { connectionState, retryCount, nextRetryIn } = store.getState();
  return { connectionState, retryCount, nextRetryIn };
};

describe("reconnect loop", () => {
  it("one loop after a lost engine: waits 1, 2, 4, 8 and 16 s, one request and one log line per attempt, then reports an error", async () => {
    const client = fakeClient();
    const store = createAppStore(client);
    await store.getState().initialize();
    client.probeOrchestratorStatus.mockRejectedValue(refused());
    client.listServices.mockRejectedValue(refused("/api/services"));
    // The first polls fail: one loop begins, whichever noticed first.
    await vi.advanceTimersByTimeAsync(2_000);
    expect(connection(store)).toEqual({ connectionState: "waiting", retryCount: 1, nextRetryIn: 1 });
    const seen: ReturnType<typeof connection>[] = [];
    store.subscribe((state, before) => {
      if (state.nextRetryIn !== before.nextRetryIn || state.connectionState !== before.connectionState) seen.push(connection(store));
    });
    const probesBefore = client.probeOrchestratorStatus.mock.calls.length;
    const listsBefore = client.listServices.mock.calls.length;
    await vi.advanceTimersByTimeAsync(1 + 2 + 4 + 8 + 16 + 0.5 * 1_000);
    await vi.advanceTimersByTimeAsync(31_000);
    // No polls while the loop runs: one status request per attempt, no service lists.
    expect(client.probeOrchestratorStatus.mock.calls.length - probesBefore).toBe(5);
    expect(client.listServices.mock.calls.length).toBe(listsBefore);
    const steps = seen.map(({ connectionState, retryCount, nextRetryIn }) => `${connectionState}:${retryCount}:${nextRetryIn}`);
    expect(steps).toEqual([
      "connecting:1:0", "waiting:2:2", "waiting:2:1", "connecting:2:0",
      "waiting:3:4", "waiting:3:3", "waiting:3:2", "waiting:3:1", "connecting:3:0",
      "waiting:4:8", ...[7, 6, 5, 4, 3, 2, 1].map((n) => `waiting:4:${n}`), "connecting:4:0",
      "waiting:5:16", ...[15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1].map((n) => `waiting:5:${n}`), "connecting:5:0",
      "error:6:0",
    ]);
    const attemptLines = vi.mocked(console.warn).mock.calls.filter(([text]) => String(text).startsWith("Connection attempt"));
    expect(attemptLines.map(([text]) => text)).toEqual([1, 2, 3, 4, 5].map((n) => `Connection attempt ${n} of 5 failed: Network error`));
    expect(store.getState().lastError).toBe("Network error");

    // Still looked for, now and then; the first answer connects and the polls resume.
    client.probeOrchestratorStatus.mockResolvedValue(runningStatus());
    client.listServices.mockResolvedValue({ data: [service("web")], total: 1 });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(connection(store)).toEqual({ connectionState: "connected", retryCount: 0, nextRetryIn: 0 });
    expect(store.getState().lastError).toBeNull();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(store.getState().services.map((s) => s.name)).toEqual(["web"]);
  });

  it("connects on the attempt that gets an answer, reads everything again and polls on", async () => {
    const client = fakeClient([service("web")]);
    const store = createAppStore(client);
    await store.getState().initialize();
    client.probeOrchestratorStatus.mockRejectedValueOnce(refused());
    await vi.advanceTimersByTimeAsync(2_000);
    expect(connection(store)).toEqual({ connectionState: "waiting", retryCount: 1, nextRetryIn: 1 });
    const manifestReads = client.getManifest.mock.calls.length;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(connection(store)).toEqual({ connectionState: "connected", retryCount: 0, nextRetryIn: 0 });
    expect(client.getManifest.mock.calls.length).toBe(manifestReads + 1);
    const polls = client.listServices.mock.calls.length;
    await vi.advanceTimersByTimeAsync(4_000);
    expect(client.listServices.mock.calls.length).toBe(polls + 2);
  });

  it.each([
    ["a time-out", new ApiError(408, "Request timeout", undefined, "/api/orchestrator/status")],
    ["an engine failure", new ApiError(500, "Server error", undefined, "/api/orchestrator/status")],
  ])("%s is recorded but starts no reconnect", async (_case, failure) => {
    const client = fakeClient();
    client.getOrchestratorStatus.mockRejectedValue(failure);
    const store = createAppStore(client);
    await store.getState().fetchOrchestratorStatus();
    expect(connection(store)).toEqual({ connectionState: "connecting", retryCount: 0, nextRetryIn: 0 });
    expect(store.getState().errors.orchestrator?.message).toBe(failure.message);
  });

  it("resetConnectionState cancels a pending retry", async () => {
    const client = fakeClient();
    client.getOrchestratorStatus.mockRejectedValueOnce(refused());
    const store = createAppStore(client);
    await store.getState().fetchOrchestratorStatus();
    store.getState().resetConnectionState();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(client.probeOrchestratorStatus).not.toHaveBeenCalled();
    expect(connection(store)).toEqual({ connectionState: "connecting", retryCount: 0, nextRetryIn: 0 });
  });
});

describe("loads and polling", () => {
  it("initializes once, then polls status and services every 2 s", async () => {
    const client = fakeClient([service("web")]);
    const store = createAppStore(client);
    await store.getState().initialize();
    await store.getState().initialize();
    expect(console.warn).toHaveBeenCalledWith("Store already initialized");
    expect(client.listServices).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(client.listServices).toHaveBeenCalledTimes(3);
    // The first load with the retry wrapper, the polls with one request each.
    expect(client.getOrchestratorStatus).toHaveBeenCalledTimes(1);
    expect(client.probeOrchestratorStatus).toHaveBeenCalledTimes(2);
    store.getState().cleanup();
    await vi.advanceTimersByTimeAsync(4_000);
    expect(client.listServices).toHaveBeenCalledTimes(3);
  });

  it("keeps the same list when a background poll brings the same services", async () => {
    const client = fakeClient([service("web"), service("db")]);
    const store = createAppStore(client);
    await store.getState().fetchServices();
    const before = store.getState().services;
    await store.getState().fetchServices(false);
    expect(store.getState().services).toBe(before);
  });

  it("404 on the overrides means none exist: no error recorded", async () => {
    const store = createAppStore(fakeClient());
    await store.getState().fetchServiceOverrides();
    expect(store.getState().serviceOverrides).toBeNull();
    expect(store.getState().errors.serviceOverrides).toBeNull();
    expect(store.getState().isLoading.serviceOverrides).toBe(false);
  });

  it("an answer of the wrong shape is kept aside for the error boundary, not stored", async () => {
    const client = fakeClient();
    client.listServices.mockResolvedValue({ data: [{ name: "web" }], total: 1 } as never);
    const store = createAppStore(client);
    await store.getState().fetchServices();
    expect(store.getState().services).toEqual([]);
    expect(store.getState().invalidAnswer?.message).toBe(
      "Unexpected answer from GET /api/services: data[0].type is undefined, not string",
    );
  });
});

describe("actions", () => {
  it("records a failure under its key, raises it, and clears it on the next success", async () => {
    const client = fakeClient([service("a/b c")]);
    const conflict = new ApiError(409, "Conflict", "Cannot perform this action due to a conflict", "/api/services/a%2Fb%20c/start");
    client.startService.mockRejectedValueOnce(conflict);
    const store = createAppStore(client);
    await expect(store.getState().startService("a/b c")).rejects.toBe(conflict);
    expect(console.error).toHaveBeenCalledWith("Failed to start service a/b c:", conflict);
    expect(store.getState().errors["service-a/b c"]).toMatchObject({ status: 409, message: "Conflict" });
    expect(store.getState().isLoading["service-a/b c"]).toBe(false);

    await store.getState().startService("a/b c");
    expect(store.getState().errors["service-a/b c"]).toBeNull();
    expect(client.listServices).toHaveBeenCalledTimes(1);
  });

  it("setManifestFromUrl stores the answer, then reloads the services", async () => {
    const client = fakeClient([service("web")]);
    client.setManifestFromUrl.mockResolvedValue({ version: "7", services: { web: {} } });
    const store = createAppStore(client);
    await store.getState().setManifestFromUrl("http://fixture/manifest.json");
    expect(client.setManifestFromUrl).toHaveBeenCalledWith("http://fixture/manifest.json");
    expect(store.getState().manifest?.version).toBe("7");
    expect(store.getState().services.map((s) => s.name)).toEqual(["web"]);
  });
});
