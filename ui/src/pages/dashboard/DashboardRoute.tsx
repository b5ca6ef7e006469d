import { useEffect } from "react";
import { useNavigate } from "react-router";
import { useShallow } from "zustand/react/shallow";
import { toast } from "sonner";
import { ConnectionScreen } from "../../components/ConnectionScreen";
import { defaultManifestUrl } from "../../config/build-settings";
import { decideDashboardRoute } from "../../lib/route-decision";
import { useAppStore, useAppStoreApi } from "../../store/store-context";
import { autoInitializationDone, markAutoInitialized } from "./auto-initialization";
import { DashboardPage } from "./DashboardPage";

// The dashboard route: sync set-up redirect, the one automatic first load, and which screen shows.
export default function DashboardRoute() {
  const store = useAppStoreApi();
  const navigate = useNavigate();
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
  const decision = decideDashboardRoute({ ...input, autoInitialized: autoInitializationDone() });

  useEffect(() => {
    if (decision.redirectTo) void navigate(decision.redirectTo);
  }, [decision.redirectTo, navigate]);

  useEffect(() => {
    if (!decision.autoInitialize) return;
    markAutoInitialized();
    console.log("Auto-initializing with default manifest...");
    const { setManifestFromUrl, startOrchestrator } = store.getState();
    setManifestFromUrl(defaultManifestUrl)
      .then(() => startOrchestrator())
      .then(() => toast.success("Corvane initialized"))
      .catch((failure: unknown) => {
        console.error("Auto-initialization failed:", failure);
        toast.error("Failed to initialize. You can change manifest URL in Settings.");
      });
  }, [decision.autoInitialize, store]);

  if (decision.screen === "connection") {
    return (
      <ConnectionScreen retryCount={input.retryCount} maxRetries={input.maxRetries}
        nextRetryIn={input.nextRetryIn} lastError={input.lastError} />
    );
  }
  if (decision.screen === "initializing") {
    return <ConnectionScreen retryCount={0} maxRetries={input.maxRetries} nextRetryIn={0} lastError={null} initializing />;
  }
  return <DashboardPage />;
}
