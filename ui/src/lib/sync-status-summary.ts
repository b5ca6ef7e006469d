import { isRecord } from "./is-record";
import type { TolvadStatus } from "../api/tolvad-status-types";

export type SyncLevel = "unknown" | "unhealthy" | "degraded" | "healthy";

export interface SyncSummary {
  level: SyncLevel;
  text: string;
}

const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// A document without one of the three objects says nothing about the sync: unknown, not broken.
export function syncStatusSummary(status: TolvadStatus | null | undefined): SyncSummary {
  if (!status) return { level: "unknown", text: "Unknown" };
  const { connection, downstream, upstream } = status;
  if (!isRecord(connection) || !isRecord(downstream) || !isRecord(upstream)) return { level: "unknown", text: "Unknown" };
  if (connection.state !== "connected" || connection.lastError !== null) {
    return { level: "unhealthy", text: connection.state === "reconnecting" ? "Reconnecting" : "Disconnected" };
  }
  const pending = count(downstream.pendingLogs) + count(upstream.queueSize);
  if (pending > 100) return { level: "unhealthy", text: `${pending} Pending` };
  const stale = downstream.mode === "stale";
  const syncing = downstream.status === "syncing" || upstream.status === "syncing";
  if (stale || syncing || pending > 10) {
    return { level: "degraded", text: stale ? "Initial Sync" : syncing ? "Syncing" : `${pending} Pending` };
  }
  const synced = downstream.status === "synced" && upstream.status === "synced";
  return { level: "healthy", text: synced ? "Synced" : "Connected" };
}
