// The engine's records as its REST API writes them. Only the fields the pages read are typed;
// the rest passes through untouched (the JSON views show whole records).

export type ServiceType = "binary" | "static";

export interface HealthInfo {
  status: string;
  status_reason?: string | null;
  next_check?: string | null;
  consecutive_failures?: number | null;
  [field: string]: unknown;
}

export interface RestartInfo {
  count?: number | null;
  next_eligible?: string | null;
  [field: string]: unknown;
}

export interface ServiceStatus {
  state: string;
  pid?: number | null;
  port?: number | null;
  started_at?: string | null;
  error_message?: string | null;
  health?: HealthInfo | null;
  restart?: RestartInfo | null;
  [field: string]: unknown;
}

export interface ServiceInstance {
  name: string;
  label?: string | null;
  description?: string | null;
  type: ServiceType | string;
  port?: number | null;
  restart?: { attempts?: number | null; [field: string]: unknown } | null;
  status: ServiceStatus;
  [field: string]: unknown;
}

export interface PaginatedResponse<T> {
  data: T[];
  total: number;
}

export interface HostInfo {
  platform?: string | null;
  arch?: string | null;
  lan_ip?: string | null;
}

export interface ReconcilerStatus {
  status: string;
  manifest_version?: string | null;
  services_total: number;
  services_running: number;
  services_failed: number;
  [field: string]: unknown;
}

export interface OrchestratorStatus {
  status: string;
  version?: string;
  started_at?: string | null;
  host?: HostInfo | null;
  reconciler?: ReconcilerStatus | null;
  [field: string]: unknown;
}

export interface Manifest {
  version: string;
  source?: string | null;
  services: Record<string, unknown>;
  applied_at?: string | null;
  [field: string]: unknown;
}

export interface ServiceOverride {
  env?: Record<string, string> | null;
  [field: string]: unknown;
}

export type ServiceOverrides = Record<string, ServiceOverride>;

export interface LogEntry {
  [field: string]: unknown;
}
