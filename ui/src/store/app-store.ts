import { createStore, type StoreApi } from "zustand/vanilla";
import type { ApiClient } from "../api/api-client";
import { tolvadStatusReader, type TolvadStatusReader } from "../api/tolvad-status";
import { checkManifest, checkOrchestratorStatus, checkServiceList, checkServiceOverrides, ShapeError } from "../api/shape";
import type { ServiceOverrides } from "../api/types";
import { initialData, type AppState } from "./app-state";
import { reuseUnchanged } from "./reuse-unchanged";
import { isConnectionFailure, toStoreError } from "./store-error";
import { tolvadStatusActions } from "./tolvad-status-actions";

export const pollIntervalMs = 2_000;
// After the counted attempts have failed ("error"), the engine is still looked for, this often.
export const errorProbeIntervalMs = 10_000;

export type AppStore = StoreApi<AppState>;

type Client = Pick<ApiClient, keyof ApiClient>;

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

export function createAppStore(client: Client, readTolvadStatus: TolvadStatusReader = tolvadStatusReader()): AppStore {
  let pollTimer: ReturnType<typeof setInterval> | undefined;
  let retryTimer: ReturnType<typeof setTimeout> | undefined;
  // Set when initialisation begins, so a retry that fires during the first loads starts no
  // second polling timer.
  let initialized = false;
  // While the engine is lost, one loop alone looks for it: the polls stop, their failures and
  // the answers of requests sent before the loss are not counted again.
  let outage = false;
  // The last answers of the polls: the client hands an unchanged answer back as the same object.
  let lastServicesAnswer: unknown;
  let lastStatusAnswer: unknown;

  return createStore<AppState>()((set, get) => {
    const setLoading = (key: string, loading: boolean) =>
      set((state) => ({ isLoading: { ...state.isLoading, [key]: loading } }));
    const setError = (key: string, failure: unknown) =>
      set((state) => ({ errors: { ...state.errors, [key]: failure === null ? null : toStoreError(failure) } }));
    const settle = (key: string) => {
      const { isLoading, errors } = get();
      // A poll that brings nothing new must not wake every subscriber.
      if (isLoading[key] === false && errors[key] === null) return;
      set((state) => ({ isLoading: { ...state.isLoading, [key]: false }, errors: { ...state.errors, [key]: null } }));
    };

    const clearInvalidAnswer = () => {
      if (get().invalidAnswer) set({ invalidAnswer: null });
    };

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

    // A malformed answer is not a failed load: it goes to the frame, which shows the error boundary.
    const recordFailure = (key: string, logText: string, failure: unknown) => {
      if (failure instanceof ShapeError) {
        set({ invalidAnswer: failure });
        setLoading(key, false);
        return;
      }
      console.error(logText, failure);
      setLoading(key, false);
      setError(key, failure);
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

    // An action: loading flag, the call, its follow-up loads; a failure is recorded and raised.
    async function runAction(key: string, logText: string, call: () => Promise<unknown>, ...followUps: (() => Promise<void>)[]) {
      setLoading(key, true);
      try {
        await call();
      } catch (failure) {
        setLoading(key, false);
        setError(key, failure);
        console.error(logText, failure);
        throw failure;
      }
      settle(key);
      for (const followUp of followUps) await followUp();
    }

    const tolvad = tolvadStatusActions(get, set, readTolvadStatus);

    return {
      ...initialData,
      ...tolvad,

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
        tolvad.stopTolvadPolling();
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

      async fetchServices(foreground = true) {
        if (outage && !foreground) return;
        if (foreground) setLoading("services", true);
        try {
          const answer = await client.listServices();
          if (!foreground && answer === lastServicesAnswer && !get().invalidAnswer) {
            settle("services");
            return;
          }
          lastServicesAnswer = answer;
          const services = checkServiceList(answer);
          clearInvalidAnswer();
          if (foreground || !sameJson(services, get().services)) {
            set({ services: reuseUnchanged(get().services, services) });
          }
          settle("services");
        } catch (failure) {
          if (isConnectionFailure(failure) && !(failure instanceof ShapeError)) {
            setLoading("services", false);
            setError("services", failure);
            connectionLost(failure);
            return;
          }
          recordFailure("services", "Failed to fetch services:", failure);
        }
      },

      async fetchOrchestratorStatus(foreground = true) {
        if (outage && !foreground) return;
        if (foreground) setLoading("orchestrator", true);
        try {
          const answer = foreground ? await client.getOrchestratorStatus() : await client.probeOrchestratorStatus();
          if (!foreground && answer === lastStatusAnswer && !get().invalidAnswer) {
            settle("orchestrator");
            connectionRestored();
            return;
          }
          lastStatusAnswer = answer;
          const status = checkOrchestratorStatus(answer);
          clearInvalidAnswer();
          if (foreground || !sameJson(status, get().orchestratorStatus)) {
            set({ orchestratorStatus: status });
          }
          settle("orchestrator");
          connectionRestored();
        } catch (failure) {
          if (failure instanceof ShapeError) {
            recordFailure("orchestrator", "Failed to fetch orchestrator status:", failure);
            return;
          }
          if (isConnectionFailure(failure)) {
            // Reported by the loop, once per attempt.
            setLoading("orchestrator", false);
            setError("orchestrator", failure);
            connectionLost(failure);
            return;
          }
          recordFailure("orchestrator", "Failed to fetch orchestrator status:", failure);
          set({ lastError: toStoreError(failure).message });
        }
      },

      async fetchManifest() {
        setLoading("manifest", true);
        try {
          set({ manifest: checkManifest(await client.getManifest(), "GET /api/manifest") });
          settle("manifest");
        } catch (failure) {
          recordFailure("manifest", "Failed to fetch manifest:", failure);
        }
      },

      async fetchServiceOverrides() {
        setLoading("serviceOverrides", true);
        try {
          set({ serviceOverrides: checkServiceOverrides(await client.getServiceOverrides()) });
          settle("serviceOverrides");
        } catch (failure) {
          if (toStoreError(failure).status === 404) {
            console.log("No service overrides found (404) - this is expected");
            set({ serviceOverrides: null });
            settle("serviceOverrides");
            return;
          }
          recordFailure("serviceOverrides", "Failed to fetch service overrides:", failure);
        }
      },

      setManifestFromUrl: (url) =>
        runAction(
          "manifestUpdate",
          "Failed to set manifest from URL:",
          async () => set({ manifest: checkManifest(await client.setManifestFromUrl(url), "POST /api/manifest/url") }),
          () => get().fetchServices(),
        ),

      setManifestFromFile: (path) =>
        runAction(
          "manifestUpdate",
          "Failed to set manifest from file:",
          async () => set({ manifest: checkManifest(await client.setManifestFromFile(path), "POST /api/manifest/file") }),
          () => get().fetchServices(),
        ),

      updateServiceOverrides: (overrides: ServiceOverrides) =>
        runAction(
          "overridesUpdate",
          "Failed to update service overrides:",
          () => client.setServiceOverrides(overrides),
          () => get().fetchServiceOverrides(),
        ),

      async readServiceOverrides() {
        try {
          return checkServiceOverrides(await client.getServiceOverrides());
        } catch (failure) {
          if (toStoreError(failure).status === 404) return null;
          throw failure;
        }
      },

      startService: (name) =>
        runAction(`service-${name}`, `Failed to start service ${name}:`, () => client.startService(name), () => get().fetchServices()),
      stopService: (name) =>
        runAction(`service-${name}`, `Failed to stop service ${name}:`, () => client.stopService(name), () => get().fetchServices()),
      restartService: (name) =>
        runAction(`service-${name}`, `Failed to restart service ${name}:`, () => client.restartService(name), () => get().fetchServices()),
      checkServiceHealth: (name) =>
        runAction(
          `service-health-${name}`,
          `Failed to check health for service ${name}:`,
          () => client.checkServiceHealth(name),
          () => get().fetchServices(),
        ),

      async fetchServiceLogs(name, lines = 100) {
        try {
          return (await client.getServiceLogs(name, lines)).data;
        } catch (failure) {
          console.error(`Failed to fetch logs for ${name}:`, failure);
          throw failure;
        }
      },

      startOrchestrator: () =>
        runAction("orchestratorStart", "Failed to start orchestrator:", () => client.startOrchestrator(),
          () => get().fetchOrchestratorStatus(), () => get().fetchServices()),
      stopOrchestrator: () =>
        runAction("orchestratorStop", "Failed to stop orchestrator:", () => client.stopOrchestrator(),
          () => get().fetchOrchestratorStatus(), () => get().fetchServices()),
      restartOrchestrator: () =>
        runAction("orchestratorRestart", "Failed to restart orchestrator:", () => client.restartOrchestrator(),
          () => get().fetchOrchestratorStatus(), () => get().fetchServices()),

      resetDatabase: () =>
        runAction("resetDatabase", "Failed to reset database:", () => client.resetDatabase(),
          () => get().fetchOrchestratorStatus(), () => get().fetchServices(),
          () => get().fetchManifest(), () => get().fetchServiceOverrides()),
      resetData: () =>
        runAction("resetData", "Failed to reset data:", () => client.resetData(),
          () => get().fetchOrchestratorStatus(), () => get().fetchServices(),
          () => get().fetchManifest(), () => get().fetchServiceOverrides()),
      resetCache: () =>
        runAction("resetCache", "Failed to reset cache:", () => client.resetCache(),
          () => get().fetchOrchestratorStatus(), () => get().fetchServices()),
    };
  });
}
