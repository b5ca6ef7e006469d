import type { TolvadStatus } from "../api/tolvad-status-types";
import type { Manifest, OrchestratorStatus, ServiceInstance, ServiceOverrides, LogEntry } from "../api/types";
import type { StoreError } from "./store-error";

export type ConnectionState = "connecting" | "waiting" | "connected" | "error";

export interface AppData {
  services: ServiceInstance[];
  orchestratorStatus: OrchestratorStatus | null;
  manifest: Manifest | null;
  serviceOverrides: ServiceOverrides | null;
  // The sync service's status page: the last document read, the last failure, when it was asked.
  tolvadStatus: TolvadStatus | null;
  tolvadStatusError: string | null;
  tolvadStatusLastFetch: number | null;
  connectionState: ConnectionState;
  retryCount: number;
  maxRetries: number;
  nextRetryIn: number;
  lastError: string | null;
  // An entry is false once its load has run at least once; absent before that.
  isLoading: Record<string, boolean>;
  errors: Record<string, StoreError | null>;
  // An answer whose shape the pages cannot read; the frame raises it while rendering.
  invalidAnswer: Error | null;
}

export interface AppActions {
  initialize(): Promise<void>;
  cleanup(): void;
  resetConnectionState(): void;
  retryConnection(): void;
  fetchServices(foreground?: boolean): Promise<void>;
  fetchOrchestratorStatus(foreground?: boolean): Promise<void>;
  fetchManifest(): Promise<void>;
  fetchServiceOverrides(): Promise<void>;
  setManifestFromUrl(url: string): Promise<void>;
  setManifestFromFile(path: string): Promise<void>;
  updateServiceOverrides(overrides: ServiceOverrides): Promise<void>;
  // The stored overrides as the engine has them now (null when none exist); raises on failure.
  readServiceOverrides(): Promise<ServiceOverrides | null>;
  fetchTolvadStatus(): Promise<void>;
  startTolvadPolling(): void;
  stopTolvadPolling(): void;
  startService(name: string): Promise<void>;
  stopService(name: string): Promise<void>;
  restartService(name: string): Promise<void>;
  checkServiceHealth(name: string): Promise<void>;
  fetchServiceLogs(name: string, lines?: number): Promise<LogEntry[]>;
  startOrchestrator(): Promise<void>;
  stopOrchestrator(): Promise<void>;
  restartOrchestrator(): Promise<void>;
  resetDatabase(): Promise<void>;
  resetCache(): Promise<void>;
  resetData(): Promise<void>;
}

export type AppState = AppData & AppActions;

export const initialData: AppData = {
  services: [],
  orchestratorStatus: null,
  manifest: null,
  serviceOverrides: null,
  tolvadStatus: null,
  tolvadStatusError: null,
  tolvadStatusLastFetch: null,
  connectionState: "connecting",
  retryCount: 0,
  maxRetries: 5,
  nextRetryIn: 0,
  lastError: null,
  isLoading: {},
  errors: {},
  invalidAnswer: null,
};
