import type { ServiceInstance } from "../../api/types";
import { CountdownBadge } from "../../components/TimeDisplays";
import { useEngineGraceMs } from "../../lib/engine-grace";

// A Running record keeps a past `next_eligible` after its restart: only a Failed service waits
// for one.
export function hasDetails(service: ServiceInstance): boolean {
  const { status } = service;
  const failed = status.state.toLowerCase() === "failed";
  const failures = status.health?.consecutive_failures ?? 0;
  return Boolean(status.error_message) || (failed && Boolean(status.restart?.next_eligible)) ||
    (failures > 0 && !status.health?.next_check);
}

export function ServiceDetailPanel({ service }: { service: ServiceInstance }) {
  const { status } = service;
  const nextEligible = status.restart?.next_eligible;
  const failed = status.state.toLowerCase() === "failed";
  const failures = status.health?.consecutive_failures ?? 0;
  const graceMs = useEngineGraceMs();
  return (
    <div className="mt-3 space-y-2 text-sm">
      {failed && nextEligible && (
        <div className="flex items-center gap-2">
          <span className="text-gray-500">Restart scheduled in</span>
          <CountdownBadge target={nextEligible} destructive graceMs={graceMs} />
        </div>
      )}
      {failed && nextEligible && (
        <div className="rounded bg-yellow-50 p-2 text-yellow-800">
          <p className="font-medium">Service failed:</p>
          <p>Automatic restart will be attempted</p>
        </div>
      )}
      {failures > 0 && !status.health?.next_check && (
        <div className="rounded bg-yellow-50 p-2 text-yellow-800">Health check failures: {failures}</div>
      )}
      {status.error_message && (
        <div className="whitespace-pre-wrap break-words rounded bg-red-50 p-2 text-red-800">
          <span className="font-medium">Error: </span>
          {status.error_message}
        </div>
      )}
    </div>
  );
}
