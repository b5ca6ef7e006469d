import { ConfirmDialog } from "../../components/ConfirmDialog";
import { settingsDialogs, type BodyTone, type DialogContext, type SettingsDialogId } from "./settings-dialogs";

const toneClasses: Record<BodyTone, string> = {
  text: "",
  note: "rounded-md border border-blue-200 bg-blue-50 px-3 py-2 text-blue-800",
  warning: "rounded-md border border-red-200 bg-red-50 px-3 py-2 font-medium text-red-800",
  address: "break-all rounded bg-gray-100 px-2 py-1 font-mono text-xs text-gray-800",
};

export interface SettingsDialogProps {
  id: SettingsDialogId;
  open: boolean;
  context: DialogContext;
  onConfirm(id: SettingsDialogId): void;
  onCancel(): void;
}

// One of the page's confirmation dialogs, drawn from its row of the dialog table.
export function SettingsDialog({ id, open, context, onConfirm, onCancel }: SettingsDialogProps) {
  const dialog = settingsDialogs[id];
  return (
    <ConfirmDialog open={open} title={dialog.title} confirmText={dialog.confirmText} confirmVariant={dialog.confirmVariant}
      onConfirm={() => onConfirm(id)} onCancel={onCancel}>
      {open && dialog.body(context).map((part, index) => (
        <p key={index} className={toneClasses[part.tone]}>{part.text}</p>
      ))}
    </ConfirmDialog>
  );
}
