import { useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { Spinner } from "../../components/Spinner";
import { defaultManifestUrl } from "../../config/build-settings";
import { useAppStore, useAppStoreApi } from "../../store/store-context";
import { DangerZone } from "./DangerZone";
import { ManifestSection } from "./ManifestSection";
import { isOrchestratorRunning } from "../../lib/orchestrator-running";
import { runOperation } from "./run-operation";
import { SettingsDialog } from "./SettingsDialog";
import { settingsDialogs, type SettingsDialogId } from "./settings-dialogs";
import { SettingsHeader } from "./SettingsHeader";
import { updateManifest } from "./update-manifest";

const dialogIds = Object.keys(settingsDialogs) as SettingsDialogId[];

export function SettingsPage() {
  const store = useAppStoreApi();
  const view = useAppStore(
    useShallow((state) => ({
      manifestLoading: Boolean(state.isLoading.manifest),
      running: isOrchestratorRunning(state.orchestratorStatus),
      version: state.manifest?.version ?? null,
      source: state.manifest?.source ?? null,
      servicesTotal: state.orchestratorStatus?.reconciler?.services_total ?? 0,
      servicesRunning: state.orchestratorStatus?.reconciler?.services_running ?? 0,
    })),
  );
  // Read when the page is shown, so every visit starts at the default, not at the last address.
  const [defaultAddress] = useState(() => defaultManifestUrl);
  const [address, setAddress] = useState(defaultAddress);
  const [updating, setUpdating] = useState(false);
  // The dialogs are modal, so at most one is open.
  const [openDialog, setOpenDialog] = useState<SettingsDialogId | null>(null);

  const confirm = (id: SettingsDialogId) => {
    setOpenDialog(null);
    if (id === "update") void updateManifest(store, address.trim(), setUpdating);
    else void runOperation(store, settingsDialogs[id]);
  };

  if (view.manifestLoading) {
    return (
      <main className="mx-auto flex max-w-3xl flex-col gap-6 p-6">
        <SettingsHeader />
        <div className="flex justify-center py-12">
          <Spinner className="h-8 w-8" />
        </div>
      </main>
    );
  }
  const context = { ...view, address: address.trim() };
  return (
    <main className="mx-auto flex max-w-3xl flex-col gap-6 p-6">
      <SettingsHeader />
      <ManifestSection address={address} defaultAddress={defaultAddress} updating={updating} running={view.running}
        version={view.version} source={view.source} onAddressChange={setAddress} onUpdate={() => setOpenDialog("update")} />
      <DangerZone running={view.running} onOpen={setOpenDialog} />
      {dialogIds.map((id) => (
        <SettingsDialog key={id} id={id} open={openDialog === id} context={context} onConfirm={confirm}
          onCancel={() => setOpenDialog(null)} />
      ))}
    </main>
  );
}

export default SettingsPage;
