import { useCallback, useEffect, useMemo, useState } from "react";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { RefreshIcon } from "../../components/icons";
import { syncServiceName } from "../../lib/route-decision";
import { useAppStore, useAppStoreApi } from "../../store/store-context";
import { ServiceCard, type ServiceCardProps } from "../dashboard/ServiceCard";
import { NotConfiguredSyncCard } from "./NotConfiguredSyncCard";
import { syncCardRows } from "./sync-card-rows";
import { SyncSetupDialog } from "./SyncSetupDialog";

export type SyncServiceCardProps = Omit<ServiceCardProps, "extraActions" | "extraRows">;

const reconfigureText =
  "This will reset your existing sync configuration. All current sync settings including your sync key, organization, and instance ID will be replaced. This action cannot be undone.";

// The dashboard's card for the sync service: the service card with its configuration and sync
// state, or a call to set it up. Polls the service's status page while it runs configured.
export function SyncServiceCard(props: SyncServiceCardProps) {
  const { service } = props;
  const store = useAppStoreApi();
  const env = useAppStore((state) => state.serviceOverrides?.[syncServiceName]?.env ?? null);
  const status = useAppStore((state) => state.tolvadStatus);
  const error = useAppStore((state) => state.tolvadStatusError);
  const lastFetch = useAppStore((state) => state.tolvadStatusLastFetch);
  const [confirming, setConfirming] = useState(false);
  const [settingUp, setSettingUp] = useState(false);
  const configured = env?.SYNC_KEY !== undefined;
  const running = service.status.state.toLowerCase() === "running";
  const polling = configured && running;

  useEffect(() => {
    // Not polling: the cleanup of the run that polled has stopped the timer already.
    if (!polling) return;
    store.getState().startTolvadPolling();
    return () => store.getState().stopTolvadPolling();
  }, [polling, store]);

  const closeDialog = useCallback(() => setSettingUp(false), []);
  const cancelConfirm = useCallback(() => setConfirming(false), []);
  const extraActions = useMemo(
    () => [{ key: "reconfigure", label: "Reconfigure", icon: <RefreshIcon />, onSelect: () => setConfirming(true) }],
    [],
  );
  // The relative times ("5 s ago") are taken at the read of the status they come from, so each
  // fetch moves them on.
  const extraRows = useMemo(
    () => (env && configured ? syncCardRows({ env, status, error, running, nowMs: lastFetch ?? Date.now() }) : []),
    [env, configured, status, error, running, lastFetch],
  );

  return (
    <>
      {configured ? (
        <ServiceCard {...props} extraActions={extraActions} extraRows={extraRows} />
      ) : (
        <NotConfiguredSyncCard service={service} onConfigure={() => setSettingUp(true)} />
      )}
      <ConfirmDialog open={confirming} title="Confirm Reconfiguration" text={reconfigureText} confirmText="Continue"
        destructive onCancel={cancelConfirm} onConfirm={() => {
          setConfirming(false);
          setSettingUp(true);
        }} />
      <SyncSetupDialog open={settingUp} onClose={closeDialog} />
    </>
  );
}
