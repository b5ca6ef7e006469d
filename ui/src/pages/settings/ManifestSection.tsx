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

// Why "Update Manifest" is unavailable, or what it will do beyond the load.
function note(running: boolean, isCurrentSource: boolean): string | null {
  if (isCurrentSource) return "This URL is already the current manifest source";
  if (running) return "The orchestrator restarts with the new manifest";
  return null;
}

export function ManifestSection(props: ManifestSectionProps) {
  const { address, defaultAddress, updating, running, version, source, onAddressChange, onUpdate } = props;
  const trimmed = address.trim();
  // Compared as it would be sent: surrounding blanks would load the same manifest again. A running
  // orchestrator is no reason to refuse: the update restarts it (a first run must not need
  // Stop, Update, Start).
  const isCurrentSource = source !== null && trimmed === source;
  const disabled = trimmed === "" || updating || isCurrentSource;
  const shownNote = note(running, isCurrentSource);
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
        {shownNote && <p className="text-xs text-gray-500">{shownNote}</p>}
      </div>
    </SettingsSection>
  );
}
