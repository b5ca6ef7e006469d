import type { ApiClient } from "../api/api-client";
import { checkOrchestratorStatus, checkServiceList, ShapeError } from "../api/shape";
import type { AppActions } from "./app-state";
import type { ConnectionWatch } from "./connection-actions";
import type { LoadTracking } from "./load-tracking";
import { reuseUnchanged } from "./reuse-unchanged";
import type { GetState, SetState } from "./store-access";
import { isConnectionFailure, toStoreError } from "./store-error";

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

type PolledLoads = Pick<AppActions, "fetchServices" | "fetchOrchestratorStatus">;

// The two loads the polls repeat, in the foreground when a page asks for them. A poll writes the
// store only when its answer changed, and its failures tell the connection the engine is lost.
export function polledLoads(
  get: GetState,
  set: SetState,
  client: Pick<ApiClient, "listServices" | "getOrchestratorStatus" | "probeOrchestratorStatus">,
  { setLoading, setError, settle, clearInvalidAnswer, recordFailure }: LoadTracking,
  connection: ConnectionWatch,
): PolledLoads {
  // The last answers of the polls: the client hands an unchanged answer back as the same object.
  let lastServicesAnswer: unknown;
  let lastStatusAnswer: unknown;

  return {
    async fetchServices(foreground = true) {
      if (connection.inOutage() && !foreground) return;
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
          connection.connectionLost(failure);
          return;
        }
        recordFailure("services", "Failed to fetch services:", failure);
      }
    },

    async fetchOrchestratorStatus(foreground = true) {
      if (connection.inOutage() && !foreground) return;
      if (foreground) setLoading("orchestrator", true);
      try {
        const answer = foreground ? await client.getOrchestratorStatus() : await client.probeOrchestratorStatus();
        if (!foreground && answer === lastStatusAnswer && !get().invalidAnswer) {
          settle("orchestrator");
          connection.connectionRestored();
          return;
        }
        lastStatusAnswer = answer;
        const status = checkOrchestratorStatus(answer);
        clearInvalidAnswer();
        if (foreground || !sameJson(status, get().orchestratorStatus)) {
          set({ orchestratorStatus: status });
        }
        settle("orchestrator");
        connection.connectionRestored();
      } catch (failure) {
        if (failure instanceof ShapeError) {
          recordFailure("orchestrator", "Failed to fetch orchestrator status:", failure);
          return;
        }
        if (isConnectionFailure(failure)) {
          // Reported by the loop, once per attempt.
          setLoading("orchestrator", false);
          setError("orchestrator", failure);
          connection.connectionLost(failure);
          return;
        }
        recordFailure("orchestrator", "Failed to fetch orchestrator status:", failure);
        set({ lastError: toStoreError(failure).message });
      }
    },
  };
}
