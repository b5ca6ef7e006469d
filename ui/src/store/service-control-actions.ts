import type { ApiClient } from "../api/api-client";
import type { AppActions } from "./app-state";
import type { LoadTracking } from "./load-tracking";
import type { GetState } from "./store-access";

type ServiceControlActions = Pick<AppActions, "startService" | "stopService" | "restartService" | "checkServiceHealth" | "fetchServiceLogs">;

// One service's controls and its log; each control reloads the service list after it.
export function serviceControlActions(
  get: GetState,
  client: Pick<ApiClient, "startService" | "stopService" | "restartService" | "checkServiceHealth" | "getServiceLogs">,
  { runAction }: LoadTracking,
): ServiceControlActions {
  return {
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
  };
}
