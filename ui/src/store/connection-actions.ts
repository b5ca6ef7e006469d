import type { ApiClient } from "../api/api-client";
import { checkOrchestratorStatus, ShapeError } from "../api/shape";
import type { AppActions } from "./app-state";
import type { LoadTracking } from "./load-tracking";
import type { GetState, SetState } from "./store-access";
import { isConnectionFailure, toStoreError } from "./store-error";

export const pollIntervalMs = 2_000;
// After the counted attempts have failed ("error"), the engine is still looked for, this often.
export const errorProbeIntervalMs = 10_000;

// What the polled loads ask of the connection, and tell it.
export interface ConnectionWatch {
  // Whether the engine is lost and the reconnect loop runs.
  inOutage(): boolean;
  connectionLost(failure: unknown): void;
  connectionRestored(): void;
}

type ConnectionActions = Pick<AppActions, "initialize" | "cleanup" | "resetConnectionState" | "retryConnection">;

// The store's life with the engine: the first loads, the 2 s polls, and the one reconnect loop
// once the engine is lost. `cleanup` stops the sync service's polling as well.
export function connectionActions(
  get: GetState,
  set: SetState,
  client: Pick<ApiClient, "probeOrchestratorStatus">,
  { settle, recordFailure }: LoadTracking,
  stopTolvadPolling: () => void,
): { watch: ConnectionWatch; actions: ConnectionActions } {
  let pollTimer: ReturnType<typeof setInterval> | undefined;
  let retryTimer: ReturnType<typeof setTimeout> | undefined;
  // Set when initialisation begins, so a retry that fires during the first loads starts no
  // second polling timer.
  let initialized = false;
  // While the engine is lost, one loop alone looks for it: the polls stop, their failures and
  // the answers of requests sent before the loss are not counted again.
  let outage = false;

  const cancelRetry = () => {
    if (retryTimer !== undefined) clearTimeout(retryTimer);
    retryTimer = undefined;
  };

  const stopPolling = () => {
    if (pollTimer !== undefined) clearInterval(pollTimer);
    pollTimer = undefined;
  };
  const startPolling = () => {
    if (pollTimer !== undefined || !initialized) return;
    pollTimer = setInterval(() => {
      void get().fetchOrchestratorStatus(false);
      void get().fetchServices(false);
    }, pollIntervalMs);
  };

  // The first sign of a lost engine starts the one reconnect loop; later signs change nothing.
  const connectionLost = (failure: unknown) => {
    if (outage) return;
    outage = true;
    stopPolling();
    const message = toStoreError(failure).message;
    console.warn(`Lost the connection to the engine (${message}); reconnecting`);
    set({ retryCount: 0, lastError: message });
    get().retryConnection();
  };

  // The engine answers again: the loop ends, the data is read afresh and the polls resume.
  const connectionRestored = () => {
    cancelRetry();
    const { connectionState, lastError, nextRetryIn, retryCount } = get();
    if (!outage) {
      // Every poll lands here; an unchanged state would still wake every subscriber.
      if (connectionState !== "connected" || lastError !== null || nextRetryIn !== 0) {
        set({ connectionState: "connected", lastError: null, nextRetryIn: 0 });
      }
      return;
    }
    outage = false;
    if (retryCount > 0) console.log("Connected to the engine again");
    set({ connectionState: "connected", lastError: null, nextRetryIn: 0, retryCount: 0 });
    if (!initialized) {
      void get().initialize();
      return;
    }
    const { fetchServices, fetchManifest, fetchServiceOverrides } = get();
    void Promise.all([fetchServices(false), fetchManifest(), fetchServiceOverrides()]);
    startPolling();
  };

  // One attempt of the loop: a single request. Any answer from the engine, even a failure,
  // means it is reachable again.
  const attemptConnection = async (attempt: number, counted: boolean) => {
    try {
      const status = checkOrchestratorStatus(await client.probeOrchestratorStatus());
      if (!outage) return;
      set({ orchestratorStatus: status });
      settle("orchestrator");
      connectionRestored();
    } catch (failure) {
      if (!outage) return;
      if (failure instanceof ShapeError || !isConnectionFailure(failure)) {
        recordFailure("orchestrator", "Failed to fetch orchestrator status:", failure);
        connectionRestored();
        return;
      }
      const message = toStoreError(failure).message;
      const { maxRetries } = get();
      console.warn(counted ? `Connection attempt ${attempt} of ${maxRetries} failed: ${message}` : `The engine is still unreachable: ${message}`);
      set({ lastError: message });
      get().retryConnection();
    }
  };

  const actions: ConnectionActions = {
    async initialize() {
      if (initialized) {
        console.warn("Store already initialized");
        return;
      }
      initialized = true;
      console.log("Initializing app store...");
      const { fetchOrchestratorStatus, fetchServices, fetchManifest, fetchServiceOverrides } = get();
      await Promise.all([fetchOrchestratorStatus(true), fetchServices(true), fetchManifest(), fetchServiceOverrides()]);
      if (!initialized || outage) return; // cleaned up, or the engine lost, meanwhile
      startPolling();
    },

    cleanup() {
      stopPolling();
      cancelRetry();
      outage = false;
      stopTolvadPolling();
      initialized = false;
      set({ connectionState: "connecting", retryCount: 0, nextRetryIn: 0, lastError: null });
    },

    resetConnectionState() {
      cancelRetry();
      set({ connectionState: "connecting", retryCount: 0, nextRetryIn: 0, lastError: null });
    },

    // One step of the loop: a countdown that goes down by one each second, then one attempt.
    // After the counted attempts, "error", and a quiet attempt now and then.
    retryConnection() {
      cancelRetry();
      outage = true;
      stopPolling();
      const { maxRetries } = get();
      const attempt = get().retryCount + 1;
      if (attempt > maxRetries) {
        if (get().connectionState !== "error") {
          console.warn(`The engine did not answer ${maxRetries} attempts; looking for it every ${errorProbeIntervalMs / 1000} s`);
        }
        set({ connectionState: "error", retryCount: attempt, nextRetryIn: 0 });
        retryTimer = setTimeout(() => void attemptConnection(attempt, false), errorProbeIntervalMs);
        return;
      }
      const delay = Math.min(2 ** (attempt - 1), 30);
      set({ connectionState: "waiting", retryCount: attempt, nextRetryIn: delay });
      const tick = () => {
        const left = get().nextRetryIn - 1;
        if (left > 0) {
          set({ nextRetryIn: left });
          retryTimer = setTimeout(tick, 1_000);
          return;
        }
        retryTimer = undefined;
        set({ nextRetryIn: 0, connectionState: "connecting" });
        void attemptConnection(attempt, true);
      };
      retryTimer = setTimeout(tick, 1_000);
    },
  };

  return { watch: { inOutage: () => outage, connectionLost, connectionRestored }, actions };
}
