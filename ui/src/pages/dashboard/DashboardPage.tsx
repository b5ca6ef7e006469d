import { useCallback, useMemo, useState } from "react";
import { Spinner } from "../../components/Spinner";
import { showToast } from "../../components/show-toast";
import { syncServiceName } from "../../lib/route-decision";
import { serviceStatistics, visibleServices, type ServiceFilter } from "../../lib/service-view";
import { useAppStore, useAppStoreApi } from "../../store/store-context";
import { DashboardHeader } from "./DashboardHeader";
import { EmptyGrid } from "./EmptyGrid";
import { healthCheckFailureToast, healthCheckToast } from "./health-toast";
import type { ServiceAction } from "./service-actions";
import { ServiceCard } from "./ServiceCard";
import { ServiceFilters } from "./ServiceFilters";
import { StatusBar } from "./StatusBar";
import { SyncServiceCard } from "../sync/SyncServiceCard";
import { DashboardSheets } from "./DashboardSheets";
import { useDashboardSheets } from "./useDashboardSheets";

export function DashboardPage() {
  const store = useAppStoreApi();
  const services = useAppStore((state) => state.services);
  const loadingServices = useAppStore((state) => Boolean(state.isLoading.services));
  const orchestratorError = useAppStore((state) => state.errors.orchestrator);
  const lanIp = useAppStore((state) => state.orchestratorStatus?.host?.lan_ip ?? null);
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<ServiceFilter>("all");
  const sheets = useDashboardSheets();

  const visible = useMemo(() => visibleServices(services, search, filter), [services, search, filter]);
  const statistics = useMemo(() => serviceStatistics(services), [services]);

  // Stable across renders, so cards whose service did not change are skipped.
  const runAction = useCallback(
    (action: ServiceAction, name: string) => {
      const state = store.getState();
      const call = { start: state.startService, stop: state.stopService, restart: state.restartService }[action];
      return call(name).catch((failure: unknown) => {
        if (action === "restart") console.error(`Failed to restart ${name}:`, failure);
        throw failure;
      });
    },
    [store],
  );
  const checkHealth = useCallback(
    (name: string) => {
      store.getState().checkServiceHealth(name).then(
        () => showToast(healthCheckToast(name, store.getState().services.find((service) => service.name === name))),
        (failure: unknown) => showToast(healthCheckFailureToast(name, failure)),
      );
    },
    [store],
  );

  if (visible.length === 0 && loadingServices) {
    return (
      <div className="flex min-h-[60vh] flex-col items-center justify-center gap-3 text-gray-600">
        <Spinner className="h-8 w-8" />
        Loading dashboard...
      </div>
    );
  }
  return (
    <main className="mx-auto flex max-w-7xl flex-col gap-4 p-4 sm:p-6">
      <DashboardHeader />
      <StatusBar statistics={statistics} onViewManifest={sheets.openManifest} onViewOverrides={sheets.openOverrides} />
      {orchestratorError && (
        <div role="alert" className="rounded-md border border-red-200 bg-red-50 px-4 py-2 text-sm text-red-800">
          {orchestratorError.message}
        </div>
      )}
      {services.length > 0 && <ServiceFilters search={search} filter={filter} onSearch={setSearch} onFilter={setFilter} />}
      {visible.length > 0 ? (
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3">
          {visible.map((service) => {
            const Card = service.name === syncServiceName ? SyncServiceCard : ServiceCard;
            return (
              <Card key={service.name} service={service} lanIp={lanIp} onAction={runAction} onCheckHealth={checkHealth}
                onViewLogs={sheets.openLogs} onViewJson={sheets.openServiceJson} />
            );
          })}
        </div>
      ) : (
        <EmptyGrid hasServices={services.length > 0} search={search} filter={filter}
          onClearSearch={() => setSearch("")} onShowAll={() => setFilter("all")} />
      )}
      <DashboardSheets {...sheets.view} />
    </main>
  );
}
