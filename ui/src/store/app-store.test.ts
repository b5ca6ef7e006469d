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

describe("reconnect back-off", () => {
  it("waits 1, 2, 4, 8 and 16 s for five failures in a row, then reports an error; a later success connects", async () => {
    const client = fakeClient();
    client.getOrchestratorStatus.mockRejectedValue(refused());
    const store = createAppStore(client);
    const seen = [];
    for (let failure = 1; failure <= 6; failure++) {
      await store.getState().fetchOrchestratorStatus(false);
      seen.push(connection(store));
    }
    expect(seen).toEqual([
      { connectionState: "waiting", retryCount: 1, nextRetryIn: 1 },
      { connectionState: "waiting", retryCount: 2, nextRetryIn: 2 },
      { connectionState: "waiting", retryCount: 3, nextRetryIn: 4 },
      { connectionState: "waiting", retryCount: 4, nextRetryIn: 8 },
      { connectionState: "waiting", retryCount: 5, nextRetryIn: 16 },
      { connectionState: "error", retryCount: 5, nextRetryIn: 0 },
    ]);
    expect(store.getState().lastError).toBe("Network error");
    await vi.advanceTimersByTimeAsync(20_000);
    expect(store.getState().connectionState).toBe("error");

    client.getOrchestratorStatus.mockResolvedValue(runningStatus());
    await store.getState().fetchOrchestratorStatus(false);
    expect(connection(store)).toEqual({ connectionState: "connected", retryCount: 5, nextRetryIn: 0 });
    expect(store.getState().lastError).toBeNull();
  });

  it("counts the pending delay down each second, then connects again through initialize", async () => {
    const client = fakeClient();
    client.getOrchestratorStatus.mockRejectedValueOnce(refused()).mockRejectedValueOnce(refused());
    const store = createAppStore(client);
    await store.getState().fetchOrchestratorStatus(false);
    await store.getState().fetchOrchestratorStatus(false);
    expect(connection(store)).toEqual({ connectionState: "waiting", retryCount: 2, nextRetryIn: 2 });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(connection(store)).toEqual({ connectionState: "waiting", retryCount: 2, nextRetryIn: 1 });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(client.getOrchestratorStatus).toHaveBeenCalledTimes(3);
    expect(connection(store)).toEqual({ connectionState: "connected", retryCount: 2, nextRetryIn: 0 });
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
    await store.getState().fetchOrchestratorStatus(false);
    store.getState().resetConnectionState();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(client.getOrchestratorStatus).toHaveBeenCalledTimes(1);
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
    expect(client.getOrchestratorStatus).toHaveBeenCalledTimes(3);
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
