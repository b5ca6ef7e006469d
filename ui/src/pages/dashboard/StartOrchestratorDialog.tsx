import { ConfirmDialog } from "../../components/ConfirmDialog";

export function StartOrchestratorDialog({ open, onConfirm, onCancel }: { open: boolean; onConfirm(): void; onCancel(): void }) {
  return (
    <ConfirmDialog open={open} title="Start Orchestrator?"
      text="This will start the orchestrator and begin managing all configured services. Services will be started according to the current manifest configuration."
      confirmText="Start Orchestrator" onConfirm={onConfirm} onCancel={onCancel} />
  );
}
