import { useState } from "react";
import { toast } from "sonner";
import { Button } from "../../components/Button";
import type { ServiceFilter } from "../../lib/service-view";
import { useAppStore } from "../../store/store-context";
import { StartOrchestratorDialog } from "./StartOrchestratorDialog";
import { isOrchestratorRunning } from "../../lib/orchestrator-running";

export interface EmptyGridProps {
  hasServices: boolean;
  search: string;
  filter: ServiceFilter;
  onClearSearch(): void;
  onShowAll(): void;
}

function Card({ children }: { children: React.ReactNode }) {
  return <div className="rounded-lg border border-dashed border-gray-300 bg-white p-8 text-center text-sm text-gray-600">{children}</div>;
}

export function EmptyGrid({ hasServices, search, filter, onClearSearch, onShowAll }: EmptyGridProps) {
  const running = useAppStore((state) => isOrchestratorRunning(state.orchestratorStatus));
  const starting = useAppStore((state) => Boolean(state.isLoading.orchestratorStart));
  const startOrchestrator = useAppStore((state) => state.startOrchestrator);
  const [confirming, setConfirming] = useState(false);

  if (running && hasServices) {
    return (
      <Card>
        <p>No services match your current filters.</p>
        {search && <p className="mt-2">Try adjusting your search term: "{search}"</p>}
        {filter !== "all" && <p>or change the status filter from "{filter}"</p>}
        <div className="mt-4 flex justify-center gap-2">
          {search && <Button variant="outline" onClick={onClearSearch}>Clear Search</Button>}
          {filter !== "all" && <Button variant="outline" onClick={onShowAll}>Show All Services</Button>}
        </div>
      </Card>
    );
  }
  if (running) return <Card>No services found. Check your manifest configuration.</Card>;
  const start = () => {
    setConfirming(false);
    startOrchestrator().then(
      () => toast.success("Orchestrator started successfully"),
      () => toast.error("Failed to start orchestrator"),
    );
  };
  return (
    <Card>
      <p>Start the orchestrator to see your services.</p>
      <Button className="mt-4 px-6 py-3 text-base" disabled={starting} onClick={() => setConfirming(true)}>
        {starting ? "Starting..." : "Start Orchestrator"}
      </Button>
      <StartOrchestratorDialog open={confirming} onConfirm={start} onCancel={() => setConfirming(false)} />
    </Card>
  );
}
