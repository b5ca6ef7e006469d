// The sync service's own status page. Only the fields the card reads are typed; the service
// lies outside this system, so every one of them may be missing.
export interface TolvadConnection {
  state?: string;
  lastError?: unknown;
  uptime?: number;
  reconnectAttempts?: number;
}

export interface TolvadDownstream {
  status?: string;
  mode?: string;
  pendingLogs?: number;
  lastSyncTime?: string | number | null;
}

export interface TolvadUpstream {
  status?: string;
  queueSize?: number;
  lastPushTime?: string | number | null;
}

export interface TolvadWorker {
  status?: string;
}

export interface TolvadStatus {
  connection?: TolvadConnection | null;
  downstream?: TolvadDownstream | null;
  upstream?: TolvadUpstream | null;
  workers?: { pull?: TolvadWorker | null; push?: TolvadWorker | null } | null;
  [field: string]: unknown;
}
