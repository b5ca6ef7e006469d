import { toast } from "sonner";
import type { AppStore } from "../../store/app-store";
import { isOrchestratorRunning } from "../../lib/orchestrator-running";
import { isFilePath } from "../dashboard/first-run";
import { settingsDialogs } from "./settings-dialogs";

// The confirmed manifest update. Whether to restart is decided now, not when the dialog opened:
// the orchestrator may have been started elsewhere meanwhile, and a running one keeps the old
// manifest's services until it is restarted.
export async function updateManifest(store: AppStore, url: string, setUpdating: (updating: boolean) => void): Promise<void> {
  const { successToast, failureToast } = settingsDialogs.update;
  const restart = isOrchestratorRunning(store.getState().orchestratorStatus);
  setUpdating(true);
  try {
    if (isFilePath(url)) await store.getState().setManifestFromFile(url);
    else await store.getState().setManifestFromUrl(url);
    toast.success(successToast);
    if (restart) {
      toast.info("Restarting orchestrator...");
      await store.getState().stopOrchestrator();
      await store.getState().startOrchestrator();
      toast.success("Orchestrator restarted");
    }
  } catch (failure) {
    console.error(`${failureToast}:`, failure);
    toast.error(failureToast);
  } finally {
    setUpdating(false);
  }
}
