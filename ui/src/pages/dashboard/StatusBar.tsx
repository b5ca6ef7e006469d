import type { ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";
import { JsonIcon } from "../../components/icons";
import { CountdownBadge, Uptime } from "../../components/TimeDisplays";
import { useEngineGraceMs, useRenderAtTimes } from "../../lib/engine-grace";
import { pendingRestarts, type ServiceStatistics } from "../../lib/service-view";
import { useAppStore } from "../../store/store-context";
import { isOrchestratorRunning } from "../../lib/orchestrator-running";

const plural = (n: number, one: string, many: string) => (n > 1 ? many : one);

function hostOf(source: string | null | undefined): string | undefined {
  if (!source) return undefined;
  try {
    const url = new URL(source);
    return url.protocol === "http:" || url.protocol === "https:" ? url.hostname : undefined;
  } catch {
    return undefined;
  }
}

function localTime(time: string | null | undefined): string | undefined {
  if (!time || Number.isNaN(Date.parse(time))) return undefined;
  return new Date(time).toLocaleString();
}

function JsonButton({ label, disabled, onClick }: { label: string; disabled?: boolean; onClick?(): void }) {
  return (
    <button type="button" aria-label={label} disabled={disabled || !onClick} onClick={onClick}
      className="ml-1 rounded p-0.5 align-middle text-gray-500 hover:bg-gray-100 disabled:opacity-50">
      <JsonIcon className="h-3.5 w-3.5" />
    </button>
  );
}

export interface StatusBarProps {
  statistics: ServiceStatistics;
  onViewManifest?(): void;
  onViewOverrides?(): void;
}

export function StatusBar({ statistics, onViewManifest, onViewOverrides }: StatusBarProps) {
  const { status, manifest, manifestLoading, overrides } = useAppStore(
    useShallow((state) => ({
      status: state.orchestratorStatus,
      manifest: state.manifest,
      manifestLoading: Boolean(state.isLoading.manifest),
      overrides: state.serviceOverrides,
    })),
  );
  const graceMs = useEngineGraceMs();
  // Past times stay in Running records: a restart counts only while its time lies ahead.
  useRenderAtTimes(statistics.nextEligibleTimes);
  if (!status || !isOrchestratorRunning(status)) return null;
  const restarts = pendingRestarts(statistics.nextEligibleTimes, Date.now());
  const reconciler = status.reconciler;
  const items: { key: string; title: string; content: ReactNode }[] = [];
  items.push({
    key: "uptime",
    title: `Uptime: Started ${localTime(status.started_at) ?? "Unknown"}`,
    content: <Uptime since={status.started_at} />,
  });
  if (reconciler) {
    const { services_running: running, services_total: total, services_failed: failed } = reconciler;
    items.push({ key: "running", title: `${running} of ${total} services running`, content: `${running}/${total} running` });
    if (failed > 0) {
      items.push({
        key: "failed",
        title: `${failed} ${plural(failed, "service", "services")} failed - check logs`,
        content: <span className="text-red-600">{failed} failed</span>,
      });
    }
  }
  if (statistics.healthy > 0) {
    const n = statistics.healthy;
    items.push({
      key: "healthy",
      title: `${n} ${plural(n, "service", "services")} reporting healthy`,
      content: (
        <span className="inline-flex items-center gap-1">
          {n} healthy
          {statistics.earliestNextCheck && (
            <>
              <span className="text-gray-400">Next health check:</span>
              <CountdownBadge target={statistics.earliestNextCheck} graceMs={graceMs} />
            </>
          )}
        </span>
      ),
    });
  }
  if (restarts.count > 0) {
    const n = restarts.count;
    const at = localTime(restarts.earliest);
    items.push({
      key: "restarts",
      title: `${n} ${plural(n, "service", "services")} scheduled for restart${at ? ` - next at ${at}` : ""}`,
      content: (
        <span className="inline-flex items-center gap-1">
          {n} {plural(n, "restart", "restarts")} pending
          <CountdownBadge target={restarts.earliest} destructive />
        </span>
      ),
    });
  }
  if (reconciler?.manifest_version) {
    const version = reconciler.manifest_version;
    const host = hostOf(manifest?.source);
    items.push({
      key: "manifest",
      title: `Manifest v${version}${host ? ` from ${host}` : ""} - Click icon to view JSON`,
      content: (
        <>
          {`v${version}${host ? ` (${host})` : ""}`}
          <JsonButton label="View manifest JSON" disabled={manifestLoading} onClick={onViewManifest} />
        </>
      ),
    });
  }
  const overrideNames = overrides ? Object.keys(overrides) : [];
  if (overrideNames.length > 0) {
    items.push({
      key: "overrides",
      title: `Service overrides for ${overrideNames.join(", ")} - Click icon to view JSON`,
      content: (
        <>
          {`Overrides (${overrideNames.length})`}
          <JsonButton label="View overrides JSON" onClick={onViewOverrides} />
        </>
      ),
    });
  }
  const host = status.host;
  if (host?.lan_ip) {
    const lines = [`LAN IP: ${host.lan_ip}`];
    if (host.platform) lines.push(`Platform: ${host.platform}`);
    if (host.arch) lines.push(`Arch: ${host.arch}`);
    items.push({ key: "lan", title: lines.join("\n"), content: host.lan_ip });
  }
  // Each item draws its separator as its left border; the row is shifted left by one separator
  // and clipped, so the item that begins a line (the first, or one that wrapped) shows none, and
  // no line of a narrow window begins or ends with a dangling rule.
  return (
    <div className="rounded-md border border-gray-200 bg-white px-4 py-2 text-sm text-gray-700">
      <div className="overflow-hidden">
        <ul className="-ml-[13px] flex flex-wrap items-center gap-y-1" aria-label="Orchestrator status">
          {items.map((entry) => (
            <li key={entry.key} data-item={entry.key} title={entry.title}
              className="ml-3 min-w-0 border-l border-gray-300 pl-3 leading-5">
              {entry.content}
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
