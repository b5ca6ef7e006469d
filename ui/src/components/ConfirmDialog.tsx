import { useId, useRef, type ReactNode } from "react";
import { Button, type Variant } from "./Button";
import { useModalFocus } from "./use-modal-focus";

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  text?: string;
  // Further body content under the text.
  children?: ReactNode;
  confirmText: string;
  destructive?: boolean;
  // Overrides the colour that `destructive` chooses.
  confirmVariant?: Variant;
  onConfirm(): void;
  onCancel(): void;
}

// A modal question with "Cancel" and one confirming button.
export function ConfirmDialog({ open, title, text, children, confirmText, destructive, confirmVariant, onConfirm, onCancel }: ConfirmDialogProps) {
  const titleId = useId();
  const textId = useId();
  const cancelRef = useRef<HTMLButtonElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  // Focus starts on Cancel, the choice that changes nothing.
  useModalFocus(dialogRef, open, { onEscape: onCancel, initialFocus: cancelRef });
  if (!open) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40" onClick={onCancel}>
      <div ref={dialogRef} role="alertdialog" aria-modal="true" aria-labelledby={titleId} aria-describedby={text ? textId : undefined}
        className="w-full max-w-md rounded-lg bg-white p-6 shadow-xl" onClick={(event) => event.stopPropagation()}>
        <h2 id={titleId} className="text-lg font-semibold">{title}</h2>
        {text && <p id={textId} className="mt-2 text-sm text-gray-600">{text}</p>}
        {children && <div className="mt-2 flex flex-col gap-2 text-sm text-gray-600">{children}</div>}
        <div className="mt-6 flex flex-wrap justify-end gap-2">
          <Button ref={cancelRef} variant="outline" onClick={onCancel}>Cancel</Button>
          <Button variant={confirmVariant ?? (destructive ? "destructive" : "primary")} onClick={onConfirm}>{confirmText}</Button>
        </div>
      </div>
    </div>
  );
}
