import type { ServiceInstance } from "../../api/types";
import { Button } from "../../components/Button";
import { AlertIcon } from "../../components/icons";
import { StateBadge } from "../dashboard/StateBadge";

export function NotConfiguredSyncCard({ service, onConfigure }: { service: ServiceInstance; onConfigure(): void }) {
  return (
    <article data-service={service.name}
      className="flex min-h-[180px] flex-col gap-3 rounded-lg border border-yellow-300 bg-yellow-50 p-4 shadow-sm">
      <div className="flex items-start justify-between gap-2">
        <div className="min-w-0">
          <h3 className="truncate text-base font-semibold">{service.label || service.name}</h3>
          <p className="truncate text-xs text-gray-600">{service.name} • Configuration required</p>
        </div>
        <span className="inline-flex items-center gap-1 rounded bg-yellow-200 px-2 py-0.5 text-xs font-semibold text-yellow-900">
          <AlertIcon className="h-3.5 w-3.5" />
          Not Configured
        </span>
      </div>
      <p className="text-sm text-gray-700">Configure sync key to enable this service</p>
      <Button className="w-full py-2.5 text-base" onClick={onConfigure}>Configure Sync Service</Button>
      <div className="mt-auto flex flex-wrap items-center gap-x-4 text-sm">
        {service.port != null && (
          <span><span className="text-gray-500">Port:</span> {service.port}</span>
        )}
        <span className="inline-flex items-center gap-1">
          <span className="text-gray-500">Status:</span>
          <StateBadge state={service.status.state} />
        </span>
      </div>
    </article>
  );
}
