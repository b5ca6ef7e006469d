import { useId, useState, type FormEvent } from "react";
import { Link } from "react-router";
import { toast } from "sonner";
import { Button } from "../../components/Button";
import { FileIcon, GearIcon } from "../../components/icons";
import { Spinner } from "../../components/Spinner";
import { useAppStoreApi } from "../../store/store-context";
import { failureText, loadManifest } from "./first-run";

export const manifestAddressPlaceholder = "https://example.com/corvane.json or /path/to/corvane.json";

export interface NoManifestProps {
  // The field's first value: the default address, when the build names one.
  initialAddress: string;
  // Why no manifest is loaded, when something went wrong.
  problem: string | null;
}

// The first run's road: no manifest is loaded, so the page says so and takes one.
export function NoManifest({ initialAddress, problem }: NoManifestProps) {
  const store = useAppStoreApi();
  const id = useId();
  const [address, setAddress] = useState(initialAddress);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const blank = address.trim() === "";

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (blank || busy) return;
    setBusy(true);
    setError(null);
    try {
      await loadManifest(store, address);
      toast.success("Manifest loaded");
    } catch (failure) {
      console.error("Failed to load manifest:", failure);
      setError(failureText(failure));
      setBusy(false);
    }
  };

  const shown = error ?? problem;
  return (
    <main className="flex min-h-[70vh] items-center justify-center p-4 sm:p-6">
      <section aria-labelledby={`${id}-title`}
        className="flex w-full max-w-lg flex-col gap-4 rounded-lg border border-gray-200 bg-white p-6 shadow sm:p-8">
        <div className="flex items-center gap-3">
          <FileIcon className="h-8 w-8 shrink-0 text-blue-600" />
          <div>
            <h1 id={`${id}-title`} className="text-xl font-semibold">No manifest loaded</h1>
            <p className="text-sm text-gray-600">Corvane runs the services that a manifest names.</p>
          </div>
        </div>
        <p className="text-sm text-gray-700">
          Enter the address of a manifest (http or https) or the absolute path of a manifest file on this machine, then load it.
          The orchestrator starts its services at once.
        </p>
        {shown && (
          <div role="alert" className="break-words rounded-md border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-800">
            {shown}
          </div>
        )}
        <form className="flex flex-col gap-2" onSubmit={(event) => void submit(event)}>
          <label htmlFor={`${id}-address`} className="text-sm font-medium text-gray-700">Manifest address or file path</label>
          <div className="flex flex-col gap-2 sm:flex-row">
            <input id={`${id}-address`} type="text" inputMode="url" autoComplete="off" spellCheck={false} value={address}
              placeholder={manifestAddressPlaceholder} disabled={busy} onChange={(event) => setAddress(event.target.value)}
              className="min-w-0 flex-1 rounded-md border border-gray-300 px-3 py-2 font-mono text-sm disabled:opacity-50" />
            <Button type="submit" disabled={blank || busy} className="py-2">
              {busy && <Spinner className="h-4 w-4" />}
              {busy ? "Loading..." : "Load Manifest"}
            </Button>
          </div>
        </form>
        <p className="flex items-center gap-1 text-sm text-gray-600">
          <GearIcon className="h-4 w-4" />
          The manifest can be changed later in
          <Link to="/settings" className="text-blue-700 underline hover:text-blue-900">Settings</Link>.
        </p>
      </section>
    </main>
  );
}
