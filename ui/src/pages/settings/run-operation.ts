import { toast } from "sonner";
import type { AppStore } from "../../store/app-store";
import type { SettingsDialog } from "./settings-dialogs";

// A confirmed orchestrator operation; its outcome is a toast, a failure also a log line.
export async function runOperation(store: AppStore, dialog: SettingsDialog): Promise<void> {
  if (!dialog.operation) return;
  try {
    await store.getState()[dialog.operation]();
    toast.success(dialog.successToast);
  } catch (failure) {
    console.error(`${dialog.failureToast}:`, failure);
    toast.error(dialog.failureToast);
  }
}
