import { describe, expect, it } from "vitest";
import type { TolvadStatus } from "../api/tolvad-status-types";
import { syncStatusSummary } from "./sync-status-summary";

function status({ connection = {}, downstream = {}, upstream = {} }: Record<string, object> = {}): TolvadStatus {
  return {
    connection: { state: "connected", lastError: null, ...connection },
    downstream: { status: "synced", mode: "live", pendingLogs: 0, ...downstream },
    upstream: { status: "synced", queueSize: 0, ...upstream },
  };
}

describe("sync status summary", () => {
  it.each<[string, TolvadStatus | null, string, string]>([
    ["no document", null, "unknown", "Unknown"],
    ["no connection object", { downstream: {}, upstream: {} }, "unknown", "Unknown"],
    ["a null upstream", { ...status(), upstream: null }, "unknown", "Unknown"],
    ["reconnecting", status({ connection: { state: "reconnecting" } }), "unhealthy", "Reconnecting"],
    ["another state", status({ connection: { state: "closed" } }), "unhealthy", "Disconnected"],
    ["connected with an error", status({ connection: { lastError: "boom" } }), "unhealthy", "Disconnected"],
    ["connected without a lastError field", status({ connection: { lastError: undefined } }), "unhealthy", "Disconnected"],
    ["5 + 6 pending", status({ downstream: { pendingLogs: 5 }, upstream: { queueSize: 6 } }), "degraded", "11 Pending"],
    ["60 + 41 pending", status({ downstream: { pendingLogs: 60 }, upstream: { queueSize: 41 } }), "unhealthy", "101 Pending"],
    ["10 pending", status({ downstream: { pendingLogs: 10 } }), "healthy", "Synced"],
    ["a missing count", status({ downstream: { pendingLogs: undefined }, upstream: { queueSize: 11 } }), "degraded", "11 Pending"],
    ["stale and syncing", status({ downstream: { mode: "stale", status: "syncing" } }), "degraded", "Initial Sync"],
    ["uploading", status({ upstream: { status: "syncing" }, downstream: { pendingLogs: 50 } }), "degraded", "Syncing"],
    ["idle statuses", status({ upstream: { status: "idle" } }), "healthy", "Connected"],
  ])("%s", (_case, document, level, text) => {
    expect(syncStatusSummary(document)).toEqual({ level, text });
  });
});
