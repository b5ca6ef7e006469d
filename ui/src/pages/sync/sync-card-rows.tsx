import type { TolvadStatus } from "../../api/tolvad-status-types";
import { CheckCircleIcon, ErrorCircleIcon, QuestionIcon, WarningIcon } from "../../components/flow-icons";
import { formatRelativeTime, formatSyncUptime } from "../../lib/sync-time-format";
import { syncStatusSummary, type SyncLevel } from "../../lib/sync-status-summary";
import type { InfoRow } from "../dashboard/ServiceInfoRows";

type Tooltip = NonNullable<InfoRow["tooltip"]>;

const levelLooks: Record<SyncLevel, { Icon: typeof QuestionIcon; colour: string }> = {
  unknown: { Icon: QuestionIcon, colour: "text-gray-500" },
  unhealthy: { Icon: ErrorCircleIcon, colour: "text-red-600" },
  degraded: { Icon: WarningIcon, colour: "text-yellow-600" },
  healthy: { Icon: CheckCircleIcon, colour: "text-green-600" },
};

export function configTooltip(env: Record<string, string>): Tooltip | undefined {
  const items = [
    { label: "Organization", value: env.SYNC_ORGANIZATION },
    { label: "Instance ID", value: env.SYNC_INSTANCE_ID },
    { label: "Sync Server", value: env.SYNC_REMOTE_URI },
  ].filter((item): item is { label: string; value: string } => Boolean(item.value));
  return items.length ? { title: "Sync Configuration", items } : undefined;
}

export function syncTooltip(status: TolvadStatus | null, error: string | null, nowMs: number): Tooltip | undefined {
  if (error) return { title: "Sync Status Error", items: [{ label: "Error", value: error }] };
  if (!status) return undefined;
  const { connection, downstream, upstream, workers } = status;
  return {
    title: "Sync Status Details",
    items: [
      { label: "Connection", value: connection?.state ?? "unknown" },
      { label: "Uptime", value: formatSyncUptime(connection?.uptime) },
      { label: "Reconnects", value: String(connection?.reconnectAttempts ?? 0) },
      { label: "Mode", value: downstream?.mode ?? "unknown" },
      { label: "Last Sync", value: formatRelativeTime(downstream?.lastSyncTime, nowMs) },
      { label: "Downloads Pending", value: String(downstream?.pendingLogs ?? 0) },
      { label: "Uploads Pending", value: String(upstream?.queueSize ?? 0) },
      { label: "Last Push", value: formatRelativeTime(upstream?.lastPushTime, nowMs) },
      { label: "Pull Worker", value: workers?.pull?.status ?? "inactive" },
      { label: "Push Worker", value: workers?.push?.status ?? "inactive" },
    ],
  };
}

export interface SyncRowsInput {
  env: Record<string, string>;
  status: TolvadStatus | null;
  error: string | null;
  running: boolean;
  nowMs: number;
}

// The sync card's two extra rows: its configuration and the sync service's own summary.
export function syncCardRows({ env, status, error, running, nowMs }: SyncRowsInput): InfoRow[] {
  const summary = syncStatusSummary(status);
  const { Icon, colour } = levelLooks[summary.level];
  const last = !running && status ? " (Last)" : "";
  return [
    { label: "Config", value: <span className="text-green-700">✓ Configured</span>, tooltip: configTooltip(env) },
    {
      label: "Sync",
      value: (
        <span data-sync-level={summary.level} className={`inline-flex items-center gap-1 ${colour}`}>
          <Icon className="h-3.5 w-3.5" />
          {`${summary.text}${last}`}
        </span>
      ),
      tooltip: syncTooltip(status, error, nowMs),
    },
  ];
}
