import { vi } from "vitest";
import type { ApiClient } from "../api/api-client";
import { ApiError } from "../api/api-error";
import type { OrchestratorStatus, ServiceInstance } from "../api/types";

export const refused = (endpoint = "/api/orchestrator/status") =>
  new ApiError(0, "Network error", "Failed to connect to the Corvane service", endpoint);

export function runningStatus(overrides: Partial<OrchestratorStatus> = {}): OrchestratorStatus {
  return {
    status: "running",
    version: "0.1.2",
    started_at: "2026-01-01T00:00:00Z",
    host: { platform: "linux", arch: "amd64", lan_ip: "192.0.2.7" },
    reconciler: { status: "running", manifest_version: "1", services_total: 1, services_running: 1, services_failed: 0 },
    ...overrides,
  };
}

export function service(name: string, fields: Partial<ServiceInstance> = {}, status: Partial<ServiceInstance["status"]> = {}): ServiceInstance {
  return { name, label: name.toUpperCase(), type: "binary", ...fields, status: { state: "Running", ...status } };
}

// Every route answers as a quiet engine would; tests replace single operations.
export function fakeClient(services: ServiceInstance[] = []) {
  const client = {
    base: "http://engine",
    listServices: vi.fn(async () => ({ data: structuredClone(services), total: services.length })),
    startService: vi.fn(async (_name: string) => undefined),
    stopService: vi.fn(async (_name: string) => undefined),
    restartService: vi.fn(async (_name: string) => undefined),
    checkServiceHealth: vi.fn(async (_name: string) => ({})),
    getServiceLogs: vi.fn(async (_name: string, _lines?: number) => ({ data: [], total: 0 })),
    getManifest: vi.fn(async () => ({ version: "1", services: {} })),
    setManifestFromUrl: vi.fn(async (_url: string) => ({ version: "1", services: {} })),
    setManifestFromFile: vi.fn(async (_path: string) => ({ version: "1", services: {} })),
    getServiceOverrides: vi.fn(async (): Promise<Record<string, never>> => {
      throw new ApiError(404, "Resource not found", "none", "/api/services/overrides");
    }),
    setServiceOverrides: vi.fn(async () => undefined),
    getOrchestratorStatus: vi.fn(async () => runningStatus()),
    probeOrchestratorStatus: vi.fn(async () => runningStatus()),
    startOrchestrator: vi.fn(async () => undefined),
    stopOrchestrator: vi.fn(async () => undefined),
    restartOrchestrator: vi.fn(async () => undefined),
    resetDatabase: vi.fn(async () => undefined),
    resetCache: vi.fn(async () => undefined),
    resetData: vi.fn(async () => undefined),
  };
  return client as typeof client & Pick<ApiClient, keyof ApiClient>;
}
