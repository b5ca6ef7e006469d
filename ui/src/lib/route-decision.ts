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
  // Whether the build (or the shell) names a default manifest address.
  hasDefaultManifest: boolean;
  // The automatic first load: not begun, running, or over.
  autoInitialization: "idle" | "loading" | "done" | "failed";
  // The sync set-up has been offered once in this page session already.
  syncSetUpOffered: boolean;
}

// "no-manifest": the engine holds none and nothing is loading one; the page says how to load it.
export type DashboardScreen = "connection" | "initializing" | "no-manifest" | "dashboard";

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
  if (input.syncSetUpOffered) return false;
  if (input.overridesLoading !== false || input.overridesError) return false;
  if (!input.manifest || input.services.length === 0) return false;
  if (!Object.hasOwn(input.manifest.services, syncServiceName)) return false;
  return !isSyncConfigured(input.serviceOverrides);
}

// The default manifest is loaded only when there is one and the engine has been asked and holds
// none: a manifest load still under way, or one that failed for another reason, must not have the
// user's manifest replaced. Without a default address nothing is posted.
function needsAutoInitialization(input: RouteInput): boolean {
  if (!input.hasDefaultManifest || input.autoInitialization !== "idle") return false;
  if (input.connectionState !== "connected" || input.manifest) return false;
  if (input.manifestLoading !== false) return false;
  return !input.manifestError || input.manifestError.status === 404;
}

// A spinner only while something is under way; a manifest without services shows the dashboard,
// whose empty grid says so.
function screenFor(input: RouteInput): DashboardScreen {
  if (input.connectionState !== "connected") return "connection";
  if (input.manifest) return "dashboard";
  if (input.manifestLoading !== false || input.autoInitialization === "loading") return "initializing";
  if (needsAutoInitialization(input)) return "initializing";
  return "no-manifest";
}

export function decideDashboardRoute(input: RouteInput): RouteDecision {
  return {
    redirectTo: needsSyncSetUp(input) ? configurePath : null,
    autoInitialize: needsAutoInitialization(input),
    screen: screenFor(input),
  };
}
