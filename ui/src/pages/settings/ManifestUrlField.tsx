import { useId } from "react";
import { UndoIcon } from "../../components/icons";
import { manifestAddressPlaceholder } from "../dashboard/NoManifest";
import { addressFolder } from "./manifest-address";

export interface ManifestUrlFieldProps {
  value: string;
  defaultAddress: string;
  disabled: boolean;
  onChange(value: string): void;
}

export function ManifestUrlField({ value, defaultAddress, disabled, onChange }: ManifestUrlFieldProps) {
  const id = useId();
  const changed = value !== defaultAddress;
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-sm font-medium text-gray-700">Manifest URL</label>
      <div className="relative">
        <input id={id} type="text" inputMode="url" spellCheck={false} autoComplete="off" value={value} disabled={disabled}
          aria-describedby={`${id}-hint`} placeholder={defaultAddress ? addressFolder(defaultAddress) : manifestAddressPlaceholder}
          onChange={(event) => onChange(event.target.value)}
          className={`w-full rounded-md border border-gray-300 bg-white px-3 py-2 font-mono text-sm disabled:opacity-50 ${changed ? "pr-9" : ""}`} />
        {changed && defaultAddress && (
          <button type="button" aria-label="Reset to default manifest URL" title="Reset to default manifest URL"
            disabled={disabled} onClick={() => onChange(defaultAddress)}
            className="absolute top-1/2 right-2 -translate-y-1/2 rounded p-1 text-gray-500 hover:bg-gray-100 hover:text-gray-800 disabled:opacity-50">
            <UndoIcon className="h-3.5 w-3.5" />
          </button>
        )}
      </div>
      <p id={`${id}-hint`} className="text-xs text-gray-500">An http or https address, or the absolute path of a manifest file</p>
    </div>
  );
}
