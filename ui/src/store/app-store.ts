import { createStore, type StoreApi } from "zustand/vanilla";
import type { ApiClient } from "../api/api-client";
import { tolvadStatusReader, type TolvadStatusReader } from "../api/tolvad-status";
import { initialData, type AppState } from "./app-state";
import { connectionActions } from "./connection-actions";
import { loadTracking } from "./load-tracking";
import { manifestActions } from "./manifest-actions";
import { orchestratorActions } from "./orchestrator-actions";
import { polledLoads } from "./polled-loads";
import { serviceControlActions } from "./service-control-actions";
import { tolvadStatusActions } from "./tolvad-status-actions";

export type AppStore = StoreApi<AppState>;

type Client = Pick<ApiClient, keyof ApiClient>;

// The store is its slices put together: each holds the state of its own timers and answers.
export function createAppStore(client: Client, readTolvadStatus: TolvadStatusReader = tolvadStatusReader()): AppStore {
  return createStore<AppState>()((set, get) => {
    const tracking = loadTracking(get, set);
    const tolvad = tolvadStatusActions(get, set, readTolvadStatus);
    const connection = connectionActions(get, set, client, tracking, tolvad.stopTolvadPolling);

    return {
      ...initialData,
      ...tolvad,
      ...connection.actions,
      ...polledLoads(get, set, client, tracking, connection.watch),
      ...manifestActions(get, set, client, tracking),
      ...serviceControlActions(get, client, tracking),
      ...orchestratorActions(get, client, tracking),
    };
  });
}
