import type { ReactNode } from "react";
import type { ServiceInstance } from "../../api/types";
import { Spinner } from "../../components/Spinner";
import { CountdownBadge, Uptime } from "../../components/TimeDisplays";
import { useEngineGraceMs } from "../../lib/engine-grace";
import { healthDisplay } from "../../lib/health-display";

export interface InfoRow {
  label: string;
  value: ReactNode;
  tooltip?: { title: string; items: { label: string; value: string }[] };
}

const healthColours = { green: "text-green-700", red: "text-red-700", grey: "text-gray-500" };

function Row({ label, children, title }: { label: string; children: ReactNode; title?: string }) {
  return (
    <span className="inline-flex items-center gap-1" title={title}>
      <span className="text-gray-500">{label}</span>
      {children}
    </span>
  );
}

function tooltipText(tooltip: InfoRow["tooltip"]): string | undefined {
  if (!tooltip) return undefined;
  return [tooltip.title, ...tooltip.items.map((item) => `${item.label}: ${item.value}`)].join("\n");
}

export function ServiceInfoRows({ service, extraRows }: { service: ServiceInstance; extraRows?: InfoRow[] }) {
  const { status } = service;
  const state = status.state.toLowerCase();
  const health = status.health;
  const restartCount = status.restart?.count ?? 0;
  const attempts = service.restart?.attempts;
  const graceMs = useEngineGraceMs();
  return (
    <div className="flex flex-wrap gap-x-4 gap-y-1 text-sm">
      {service.port != null && <Row label="Port:">{service.port}</Row>}
      {health && (
        <span className="group relative inline-flex items-center gap-1">
          <span className="text-gray-500">Health:</span>
          <span className={healthColours[healthDisplay(health).colour]}>{healthDisplay(health).text}</span>
          {health.next_check && (
            <span className="absolute left-0 top-full z-30 hidden items-center gap-1 whitespace-nowrap rounded bg-white p-2 text-xs shadow group-hover:flex">
              Next health check: <CountdownBadge target={health.next_check} graceMs={graceMs} />
            </span>
          )}
        </span>
      )}
      {state === "running" && (
        <Row label="Up:">
          <Uptime since={status.started_at} />
        </Row>
      )}
      {status.pid != null && <Row label="PID:">{status.pid}</Row>}
      {state === "downloading" && (
        <span className="inline-flex items-center gap-1 text-cyan-700">
          <Spinner className="h-3 w-3" />
          Downloading binary...
        </span>
      )}
      {extraRows?.map((row) => (
        <Row key={row.label} label={row.label} title={tooltipText(row.tooltip)}>
          {row.value}
        </Row>
      ))}
      {restartCount > 0 && (
        <Row label="Restarts:">
          {restartCount}
          {attempts != null && `/${attempts}`}
        </Row>
      )}
    </div>
  );
}
