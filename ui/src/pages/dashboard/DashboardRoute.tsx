import { useEffect } from "react";
import { useNavigate } from "react-router";
import { useShallow } from "zustand/react/shallow";
import { toast } from "sonner";
import { ConnectionScreen } from "../../components/ConnectionScreen";
import { defaultManifestUrl } from "../../config/build-settings";
import { decideDashboardRoute } from "../../lib/route-decision";
import { markSyncSetUpOffered, syncSetUpOffered } from "../../lib/sync-set-up-offer";
import { useAppStore, useAppStoreApi } from "../../store/store-context";
import { DashboardPage } from "./DashboardPage";
import { runAutoInitialization, useFirstRun } from "./first-run";
import { NoManifest } from "./NoManifest";

// The dashboard route: sync set-up redirect, the one automatic first load, and which screen shows.
export default function DashboardRoute() {
  const store = useAppStoreApi();
  const navigate = useNavigate();
  const firstRun = useFirstRun();
  const input = useAppStore(
    useShallow((state) => ({
      connectionState: state.connectionState,
      manifest: state.manifest,
      services: state.services,
      serviceOverrides: state.serviceOverrides,
      manifestLoading: state.isLoading.manifest,
      manifestError: state.errors.manifest,
      overridesLoading: state.isLoading.serviceOverrides,
      overridesError: state.errors.serviceOverrides,
      retryCount: state.retryCount,
      maxRetries: state.maxRetries,
      nextRetryIn: state.nextRetryIn,
      lastError: state.lastError,
    })),
  );
  const decision = decideDashboardRoute({
    ...input,
    hasDefaultManifest: defaultManifestUrl !== "",
    autoInitialization: firstRun.phase,
    syncSetUpOffered: syncSetUpOffered(),
  });

  useEffect(() => {
    if (!decision.redirectTo) return;
    // Once per page session: from then on the dashboard stays reachable.
    markSyncSetUpOffered();
    void navigate(decision.redirectTo);
  }, [decision.redirectTo, navigate]);

  useEffect(() => {
    if (!decision.autoInitialize) return;
    void runAutoInitialization(store, defaultManifestUrl).then((loaded) => {
      if (loaded) toast.success("Corvane initialized");
      else toast.error("Failed to initialize. You can change manifest URL in Settings.");
    });
  }, [decision.autoInitialize, store]);

  switch (decision.screen) {
    case "connection":
      return (
        <ConnectionScreen retryCount={input.retryCount} maxRetries={input.maxRetries}
          nextRetryIn={input.nextRetryIn} lastError={input.lastError} />
      );
    case "initializing":
      return <ConnectionScreen retryCount={0} maxRetries={input.maxRetries} nextRetryIn={0} lastError={null} initializing />;
    case "no-manifest": {
      const engineFailure = input.manifestError && input.manifestError.status !== 404 ? input.manifestError : null;
      const problem = firstRun.phase === "failed"
        ? `The default manifest could not be loaded: ${firstRun.error ?? "Unknown error"}`
        : engineFailure ? `The engine's manifest could not be read: ${engineFailure.message}` : null;
      return <NoManifest initialAddress={defaultManifestUrl} problem={problem} />;
    }
    default:
      return <DashboardPage />;
  }
}
