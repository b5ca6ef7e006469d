import { Button } from "../../components/Button";
import { AlertIcon } from "../../components/icons";
import type { SettingsDialogId } from "./settings-dialogs";
import { SettingsSection } from "./SettingsSection";

export interface DangerZoneProps {
  running: boolean;
  onOpen(dialog: SettingsDialogId): void;
}

export function DangerZone({ running, onOpen }: DangerZoneProps) {
  return (
    <SettingsSection icon={<AlertIcon className="h-5 w-5" />} title="Danger Zone"
      description="Critical orchestrator controls - use with caution" destructive>
      <div className="flex flex-col gap-2">
        <h3 className="font-medium">Orchestrator Control</h3>
        {running ? (
          <>
            <p className="text-sm text-gray-600">
              Stop the orchestrator and all running services. This will terminate all active processes.
            </p>
            <div className="flex gap-2">
              <Button variant="destructive" onClick={() => onOpen("stop")}>Stop Orchestrator</Button>
              <Button variant="amber" onClick={() => onOpen("restart")}>Restart Orchestrator</Button>
            </div>
          </>
        ) : (
          <>
            <p className="text-sm text-gray-600">
              Start the orchestrator to begin managing services according to the current manifest.
            </p>
            <div>
              <Button onClick={() => onOpen("start")}>Start Orchestrator</Button>
            </div>
          </>
        )}
      </div>
      <div className="flex flex-col gap-2">
        <h3 className="font-medium">Reset Operations</h3>
        <p className="text-sm text-gray-600">
          These operations require the orchestrator to be stopped and will permanently remove data.
        </p>
        <div className="grid grid-cols-2 gap-2">
          <Button variant="outline" disabled={running} onClick={() => onOpen("resetCache")}>Reset Cache</Button>
          <Button variant="outline" disabled={running} onClick={() => onOpen("resetDatabase")}>Reset Database</Button>
          <Button variant="destructive" className="col-span-2" disabled={running} onClick={() => onOpen("resetData")}>
            Reset All Data
          </Button>
        </div>
        {running && <p className="text-xs text-gray-500">Stop the orchestrator to access reset operations</p>}
      </div>
    </SettingsSection>
  );
}
