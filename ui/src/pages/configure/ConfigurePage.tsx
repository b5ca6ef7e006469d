import { useEffect } from "react";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { Button } from "../../components/Button";
import { ArrowLeftIcon } from "../../components/icons";
import { cloudApiUrl } from "../../config/build-settings";
import { isOrchestratorRunning } from "../../lib/orchestrator-running";
import { isSyncConfigured, syncServiceName } from "../../lib/route-decision";
import { useAppStore, useAppStoreApi } from "../../store/store-context";
import { SyncSetupSteps } from "../sync/SyncSetupSteps";
import { useSyncSetupFlow, type CloudFor } from "../sync/use-sync-setup-flow";

export interface ConfigurePageProps {
  cloudFor?: CloudFor;
  defaultApiServer?: string;
}

// "/configure": the first sync set-up, without the encryption variables.
export default function ConfigurePage({ cloudFor, defaultApiServer = cloudApiUrl }: ConfigurePageProps) {
  const store = useAppStoreApi();
  const navigate = useNavigate();
  const configured = useAppStore(
    (state) => state.isLoading.serviceOverrides === false && isSyncConfigured(state.serviceOverrides),
  );
  const flow = useSyncSetupFlow({
    defaultApiServer,
    cloudFor,
    async finish(organization) {
      const { orchestratorStatus, restartService, startOrchestrator } = store.getState();
      if (isOrchestratorRunning(orchestratorStatus)) {
        await restartService(syncServiceName);
        toast.success(`Tolvad service configured for ${organization.name}`);
      } else {
        await startOrchestrator();
        toast.success("Starting services...");
      }
      await navigate("/");
    },
  });

  // Only before sign-in: once a set-up is under way, its own write makes the entry appear, and
  // the flow itself decides where to go (a failed restart returns to the organisation step).
  const beforeSignIn = flow.state.step === "login" && !flow.state.busy;
  useEffect(() => {
    if (configured && beforeSignIn) void navigate("/");
  }, [configured, beforeSignIn, navigate]);

  // The way back: the set-up can wait; the sync service's card offers it again.
  return (
    <main className="flex min-h-[80vh] flex-col items-center justify-center gap-4 p-4 sm:p-6">
      <div className="flex w-full max-w-md items-center justify-between gap-3">
        <Button variant="outline" disabled={flow.state.busy} onClick={() => void navigate("/")}>
          <ArrowLeftIcon />
          Back to Dashboard
        </Button>
      </div>
      <div className="w-full max-w-md rounded-lg border border-gray-200 bg-white p-6 shadow-sm">
        <SyncSetupSteps flow={flow} />
      </div>
      <p className="w-full max-w-md text-center text-xs text-gray-500">
        Sync can be set up later from the sync service's card on the dashboard.
      </p>
    </main>
  );
}
