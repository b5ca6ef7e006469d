import { useId, useRef } from "react";
import { toast } from "sonner";
import { useModalFocus } from "../../components/use-modal-focus";
import { Button } from "../../components/Button";
import { openUrl } from "../../lib/open-url";

export interface OpenServiceDialogProps {
  label: string;
  lanIp: string;
  port: number;
  onClose(): void;
}

export function OpenServiceDialog({ label, lanIp, port, onClose }: OpenServiceDialogProps) {
  const networkUrl = `http://${lanIp}:${port}`;
  const localUrl = `http://localhost:${port}`;
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useModalFocus(dialogRef, true, { onEscape: onClose });
  const open = (url: string, then: () => void) => {
    openUrl(url).then(then, (failure: unknown) => toast.error(failure instanceof Error ? failure.message : String(failure)));
    onClose();
  };
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40" onClick={onClose}>
      <div ref={dialogRef} role="dialog" aria-modal="true" aria-labelledby={titleId}
        className="w-full max-w-md rounded-lg bg-white p-6 shadow-xl" onClick={(event) => event.stopPropagation()}>
        <h2 id={titleId} className="text-lg font-semibold">Open {label}</h2>
        <p className="mt-1 text-sm text-gray-600">Choose how to access this service:</p>
        <div className="mt-4 rounded border border-blue-300 bg-blue-50 p-3 text-sm">
          <p className="font-medium">Network Access (Recommended)</p>
          <p className="font-mono">{networkUrl}</p>
          <p className="text-gray-600">Accessible from any device on your network</p>
        </div>
        <div className="mt-2 rounded border border-gray-200 p-3 text-sm">
          <p className="font-medium">Localhost Access</p>
          <p className="font-mono">{localUrl}</p>
          <p className="text-gray-600">Only accessible from this machine (use if firewall blocks network access)</p>
        </div>
        <p className="mt-3 text-xs text-gray-500">
          If network access doesn't work, your firewall may be blocking connections. Use localhost access instead or
          configure your firewall to allow Corvane.
        </p>
        <div className="mt-6 flex flex-wrap justify-end gap-2">
          <Button variant="outline" onClick={onClose}>Cancel</Button>
          <Button variant="outline"
            onClick={() => open(localUrl, () => toast.info("Opened via localhost", { description: `Accessing ${label} on this machine only` }))}>
            Open Localhost
          </Button>
          <Button
            onClick={() => open(networkUrl, () => toast.success("Opened via network", { description: `Accessing ${label} at ${lanIp}:${port}` }))}>
            Open Network
          </Button>
        </div>
      </div>
    </div>
  );
}
