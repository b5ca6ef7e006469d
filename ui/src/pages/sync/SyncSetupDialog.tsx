import { useId, useRef } from "react";
import { toast } from "sonner";
import { CloseIcon } from "../../components/flow-icons";
import { useModalFocus } from "../../components/use-modal-focus";
import { cloudApiUrl, syncEncryptionKey } from "../../config/build-settings";
import { syncServiceName } from "../../lib/route-decision";
import { useAppStoreApi } from "../../store/store-context";
import { SyncSetupSteps } from "./SyncSetupSteps";
import { useSyncSetupFlow, type CloudFor } from "./use-sync-setup-flow";

export interface SyncSetupDialogProps {
  open: boolean;
  onClose(): void;
  cloudFor?: CloudFor;
  encryptionKey?: string;
  defaultApiServer?: string;
}

type BodyProps = Omit<SyncSetupDialogProps, "open" | "encryptionKey" | "defaultApiServer"> & {
  encryptionKey: string;
  defaultApiServer: string;
};

function SyncSetupDialogBody({ onClose, cloudFor, encryptionKey, defaultApiServer }: BodyProps) {
  const store = useAppStoreApi();
  const titleId = useId();
  const flow = useSyncSetupFlow({
    defaultApiServer,
    cloudFor,
    encryptionKey,
    async finish(organization) {
      await store.getState().restartService(syncServiceName);
      toast.success(`Tolvad service configured for ${organization.name}`);
      onClose();
    },
  });
  const { busy } = flow.state;
  const dialogRef = useRef<HTMLDivElement>(null);
  // Escape closes it unless a step runs; the e-mail field takes the focus on its own.
  useModalFocus(dialogRef, true, { onEscape: () => !busy && onClose() });

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40" onClick={() => !busy && onClose()}>
      <div ref={dialogRef} role="dialog" aria-modal="true" aria-labelledby={titleId}
        className="relative w-full max-w-md rounded-lg bg-white p-6 shadow-xl" onClick={(event) => event.stopPropagation()}>
        <button type="button" aria-label="Close" disabled={busy} onClick={onClose}
          className="absolute right-3 top-3 rounded p-1 text-gray-500 hover:bg-gray-100 disabled:opacity-50">
          <CloseIcon />
        </button>
        <SyncSetupSteps flow={flow} titleId={titleId} />
      </div>
    </div>
  );
}

// The dashboard's set-up dialog. Its flow lives in the body, which is only mounted while the
// dialog is open: every close discards the step, the token and the fields. It cannot be closed
// while a step runs.
export function SyncSetupDialog({ open, encryptionKey = syncEncryptionKey, defaultApiServer = cloudApiUrl, ...rest }: SyncSetupDialogProps) {
  if (!open) return null;
  return <SyncSetupDialogBody {...rest} encryptionKey={encryptionKey} defaultApiServer={defaultApiServer} />;
}
