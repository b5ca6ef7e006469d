import type { ApiClient } from "../api/api-client";
import { checkManifest, checkServiceOverrides } from "../api/shape";
import type { AppActions } from "./app-state";
import type { LoadTracking } from "./load-tracking";
import type { GetState, SetState } from "./store-access";
import { toStoreError } from "./store-error";

type ManifestActions = Pick<
  AppActions,
  "fetchManifest" | "fetchServiceOverrides" | "setManifestFromUrl" | "setManifestFromFile" | "updateServiceOverrides" | "readServiceOverrides"
>;

// What the engine is told to run: the manifest and the user's overrides of its services, read
// and replaced. No stored overrides is an answer of 404, not a failure.
export function manifestActions(
  get: GetState,
  set: SetState,
  client: Pick<ApiClient, "getManifest" | "setManifestFromUrl" | "setManifestFromFile" | "getServiceOverrides" | "setServiceOverrides">,
  { setLoading, settle, recordFailure, runAction }: LoadTracking,
): ManifestActions {
  return {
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

    updateServiceOverrides: (overrides) =>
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
  };
}
