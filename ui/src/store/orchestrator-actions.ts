import type { ApiClient } from "../api/api-client";
import type { AppActions } from "./app-state";
import type { LoadTracking } from "./load-tracking";
import type { GetState } from "./store-access";

type OrchestratorActions = Pick<
  AppActions,
  "startOrchestrator" | "stopOrchestrator" | "restartOrchestrator" | "resetDatabase" | "resetData" | "resetCache"
>;

// The orchestrator's start, stop and restart, and the resets; each reloads what it changed.
export function orchestratorActions(
  get: GetState,
  client: Pick<ApiClient, "startOrchestrator" | "stopOrchestrator" | "restartOrchestrator" | "resetDatabase" | "resetData" | "resetCache">,
  { runAction }: LoadTracking,
): OrchestratorActions {
  return {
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
}
