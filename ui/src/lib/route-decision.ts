import type { Manifest, ServiceInstance, ServiceOverrides } from "../api/types";
import type { ConnectionState } from "../store/app-state";
import type { StoreError } from "../store/store-error";

export const configurePath = "/configure";
export const syncServiceName = "tolvad";

export interface RouteInput {
  connectionState: ConnectionState;
  manifest: Manifest | null;
  services: ServiceInstance[];
  serviceOverrides: ServiceOverrides | null;
  // Loading flags: undefined until the load has run once.
  manifestLoading: boolean | undefined;
  manifestError: StoreError | null | undefined;
  overridesLoading: boolean | undefined;
  overridesError: StoreError | null | undefined;
  autoInitialized: boolean;
}

export type DashboardScreen = "connection" | "initializing" | "dashboard";

export interface RouteDecision {
  redirectTo: string | null;
  autoInitialize: boolean;
  screen: DashboardScreen;
}

// The sync service has its credentials once its overrides name a sync key.
export function isSyncConfigured(overrides: ServiceOverrides | null): boolean {
  return overrides?.[syncServiceName]?.env?.SYNC_KEY !== undefined;
}

function needsSyncSetUp(input: RouteInput): boolean {
  if (input.overridesLoading !== false || input.overridesError) return false;
  if (!input.manifest || input.services.length === 0) return false;
  if (!Object.hasOwn(input.manifest.services, syncServiceName)) return false;
  return !isSyncConfigured(input.serviceOverrides);
}

// The default manifest is loaded only when the engine has been asked and holds none: a manifest
// load still under way, or one that failed for another reason, must not have the user's
// manifest replaced.
function needsAutoInitialization(input: RouteInput): boolean {
  if (input.autoInitialized || input.connectionState !== "connected" || input.manifest) return false;
  if (input.manifestLoading !== false) return false;
  return !input.manifestError || input.manifestError.status === 404;
}

function screenFor(input: RouteInput): DashboardScreen {
  if (input.connectionState !== "connected") return "connection";
  if (!input.manifest || input.services.length === 0) return "initializing";
  return "dashboard";
}

export function decideDashboardRoute(input: RouteInput): RouteDecision {
  return {
    redirectTo: needsSyncSetUp(input) ? configurePath : null,
    autoInitialize: needsAutoInitialization(input),
    screen: screenFor(input),
  };
}
