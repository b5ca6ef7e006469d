import type { Variant } from "../../components/Button";
import type { AppActions } from "../../store/app-state";

export type SettingsDialogId = "update" | "start" | "stop" | "restart" | "resetCache" | "resetDatabase" | "resetData";

// How a line of a dialog's body is set: plain text, an info note, a warning, or an address.
export type BodyTone = "text" | "note" | "warning" | "address";

export interface BodyPart {
  tone: BodyTone;
  text: string;
}

// What the bodies show, read from the page and the store while the dialog is open.
export interface DialogContext {
  address: string;
  running: boolean;
  version: string | null;
  servicesTotal: number;
  servicesRunning: number;
}

type OrchestratorOperation = keyof Pick<
  AppActions,
  "startOrchestrator" | "stopOrchestrator" | "restartOrchestrator" | "resetCache" | "resetDatabase" | "resetData"
>;

export interface SettingsDialog {
  title: string;
  body(context: DialogContext): BodyPart[];
  confirmText: string;
  confirmVariant: Variant;
  // The store operation that confirming runs; the manifest update has steps of its own.
  operation?: OrchestratorOperation;
  successToast: string;
  failureToast: string;
}

const text = (line: string): BodyPart => ({ tone: "text", text: line });
const note = (line: string): BodyPart => ({ tone: "note", text: line });
const warning = (line: string): BodyPart => ({ tone: "warning", text: line });

export const settingsDialogs: Record<SettingsDialogId, SettingsDialog> = {
  update: {
    title: "Update Manifest?",
    body: ({ address, running, version }) => [
      text("This will update the service manifest to:"),
      { tone: "address", text: address },
      ...(running ? [note("The orchestrator will be restarted automatically.")] : []),
      ...(version !== null ? [text(`Current version: ${version}`)] : []),
    ],
    confirmText: "Update Manifest",
    confirmVariant: "primary",
    successToast: "Manifest updated successfully",
    failureToast: "Failed to update manifest",
  },
  start: {
    title: "Start Orchestrator?",
    body: () => [
      text(
        "This will start the orchestrator and begin managing all configured services. Services will be started according to the current manifest configuration.",
      ),
    ],
    confirmText: "Start Orchestrator",
    confirmVariant: "primary",
    operation: "startOrchestrator",
    successToast: "Orchestrator started successfully",
    failureToast: "Failed to start orchestrator",
  },
  stop: {
    title: "Stop Orchestrator?",
    body: ({ servicesTotal, servicesRunning }) => [
      warning("Warning: This will stop the orchestrator and all running services."),
      text(
        `All ${servicesTotal} services (${servicesRunning} currently running) will be terminated. This action cannot be undone automatically.`,
      ),
    ],
    confirmText: "Stop Orchestrator",
    confirmVariant: "destructive",
    operation: "stopOrchestrator",
    successToast: "Orchestrator stopped successfully",
    failureToast: "Failed to stop orchestrator",
  },
  restart: {
    title: "Restart Orchestrator?",
    body: () => [
      note("This will stop and restart the orchestrator along with all running services."),
      text("All services will be restarted according to the current manifest. This may take a few moments."),
    ],
    confirmText: "Restart Orchestrator",
    confirmVariant: "amber",
    operation: "restartOrchestrator",
    successToast: "Orchestrator restarted successfully",
    failureToast: "Failed to restart orchestrator",
  },
  resetCache: {
    title: "Reset Cache?",
    body: () => [note("This will reset the orchestrator cache.")],
    confirmText: "Reset Cache",
    confirmVariant: "primary",
    operation: "resetCache",
    successToast: "Cache reset successfully",
    failureToast: "Failed to reset cache",
  },
  resetDatabase: {
    title: "Reset Database?",
    body: () => [warning("Warning: This will reset the orchestrator database."), text("This action cannot be undone.")],
    confirmText: "Reset Database",
    confirmVariant: "destructive",
    operation: "resetDatabase",
    successToast: "Database reset successfully",
    failureToast: "Failed to reset database",
  },
  resetData: {
    title: "Reset All Data?",
    body: () => [warning("DANGER: This will reset all orchestrator data."), text("This action cannot be undone.")],
    confirmText: "Reset All Data",
    confirmVariant: "destructive",
    operation: "resetData",
    successToast: "All data reset successfully",
    failureToast: "Failed to reset data",
  },
};
