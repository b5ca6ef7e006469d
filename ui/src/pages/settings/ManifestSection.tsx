import { Button } from "../../components/Button";
import { FileIcon } from "../../components/icons";
import { Spinner } from "../../components/Spinner";
import { ManifestUrlField } from "./ManifestUrlField";
import { SettingsSection } from "./SettingsSection";

export interface ManifestSectionProps {
  address: string;
  defaultAddress: string;
  updating: boolean;
  running: boolean;
  version: string | null;
  source: string | null;
  onAddressChange(address: string): void;
  onUpdate(): void;
}

// Why "Update Manifest" is unavailable, if it is and there is something to tell.
function blockingNote(running: boolean, isCurrentSource: boolean): string | null {
  if (running) return "Stop the orchestrator first to update the manifest";
  if (isCurrentSource) return "This URL is already the current manifest source";
  return null;
}

export function ManifestSection(props: ManifestSectionProps) {
  const { address, defaultAddress, updating, running, version, source, onAddressChange, onUpdate } = props;
  const trimmed = address.trim();
  // Compared as it would be sent: surrounding blanks would load the same manifest again.
  const isCurrentSource = source !== null && trimmed === source;
  const disabled = trimmed === "" || updating || running || isCurrentSource;
  const note = blockingNote(running, isCurrentSource);
  return (
    <SettingsSection icon={<FileIcon className="h-5 w-5" />} title="Manifest Configuration"
      description="Update the service manifest URL to change your application configuration">
      <ManifestUrlField value={address} defaultAddress={defaultAddress} disabled={updating} onChange={onAddressChange} />
      {version !== null && (
        <p className="text-sm text-gray-600">
          Current version: <span className="font-mono">{version}</span>
        </p>
      )}
      <div className="flex flex-col items-start gap-1">
        <Button disabled={disabled} onClick={onUpdate}>
          {updating ? (
            <>
              <Spinner className="h-4 w-4" />
              Updating...
            </>
          ) : (
            "Update Manifest"
          )}
        </Button>
        {note && <p className="text-xs text-gray-500">{note}</p>}
      </div>
    </SettingsSection>
  );
}
