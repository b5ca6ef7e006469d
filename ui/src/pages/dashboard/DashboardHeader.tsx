import { useNavigate } from "react-router";
import { toast } from "sonner";
import { GearIcon, RefreshIcon } from "../../components/icons";
import { useAppStore, useAppStoreApi } from "../../store/store-context";
import { isOrchestratorRunning } from "../../lib/orchestrator-running";

export function DashboardHeader() {
  const store = useAppStoreApi();
  const navigate = useNavigate();
  const running = useAppStore((state) => isOrchestratorRunning(state.orchestratorStatus));
  const refresh = async () => {
    const { fetchServices, fetchOrchestratorStatus, fetchManifest } = store.getState();
    await Promise.all([fetchServices(), fetchOrchestratorStatus(), fetchManifest()]);
    toast.success("Data refreshed successfully");
  };
  return (
    <header className="flex items-start justify-between">
      <div>
        <div className="flex items-center gap-3">
          <h1 className="text-2xl font-bold">Corvane</h1>
          <span className={`rounded px-2 py-0.5 text-xs font-semibold ${running ? "bg-green-100 text-green-800" : "bg-gray-100 text-gray-500"}`}>
            {running ? "RUNNING" : "STOPPED"}
          </span>
        </div>
        <p className="text-sm text-gray-500">Monitor and manage your services</p>
      </div>
      <div className="flex items-center gap-1">
        <button type="button" aria-label="Settings" title="Open Settings" className="rounded p-2 hover:bg-gray-100"
          onClick={() => void navigate("/settings")}>
          <GearIcon />
        </button>
        <button type="button" aria-label="Refresh all data" title="Refresh all data" className="rounded p-2 hover:bg-gray-100"
          onClick={() => void refresh()}>
          <RefreshIcon />
        </button>
      </div>
    </header>
  );
}
