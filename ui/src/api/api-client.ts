import { withRetry } from "./retry";
import { sendRequest, type FetchFunction, type RememberedAnswer, type RequestOptions } from "./request";
import type {
  LogEntry,
  Manifest,
  OrchestratorStatus,
  PaginatedResponse,
  ServiceInstance,
  ServiceOverrides,
} from "./types";

// Typed routes of the engine's REST API at one base address. Sends no API key: the engine the
// window talks to runs without one.
export class ApiClient {
  readonly base: string;
  private readonly fetchImpl: FetchFunction;
  private readonly remembered = new Map<string, RememberedAnswer>();

  constructor(base: string, fetchImpl: FetchFunction = (input, init) => globalThis.fetch(input, init)) {
    this.base = base.replace(/\/$/, "");
    this.fetchImpl = fetchImpl;
  }

  private request<T>(path: string, options?: RequestOptions): Promise<T> {
    return sendRequest<T>(this.fetchImpl, this.base, path, options);
  }

  private post<T = void>(path: string, body?: unknown): Promise<T> {
    return this.request<T>(path, { method: "POST", body });
  }

  private static servicePath(name: string, action: string): string {
    return `/api/services/${encodeURIComponent(name)}/${action}`;
  }

  // Polled: an unchanged answer comes back as the same object.
  listServices = () => this.request<PaginatedResponse<ServiceInstance>>("/api/services", { remember: this.remembered });
  startService = (name: string) => this.post(ApiClient.servicePath(name, "start"));
  stopService = (name: string) => this.post(ApiClient.servicePath(name, "stop"));
  restartService = (name: string) => this.post(ApiClient.servicePath(name, "restart"));
  checkServiceHealth = (name: string) => this.post<unknown>(ApiClient.servicePath(name, "healthcheck"));
  getServiceLogs = (name: string, lines = 100) =>
    this.request<PaginatedResponse<LogEntry>>(`${ApiClient.servicePath(name, "logs")}?lines=${lines}`);

  getManifest = () => this.request<Manifest>("/api/manifest");
  setManifestFromUrl = (url: string) => this.post<Manifest>("/api/manifest/url", { url });
  setManifestFromFile = (path: string) => this.post<Manifest>("/api/manifest/file", { path });

  getServiceOverrides = () => this.request<ServiceOverrides>("/api/services/overrides");
  setServiceOverrides = (overrides: ServiceOverrides) => this.post("/api/services/overrides", overrides);

  getOrchestratorStatus = () => withRetry(() => this.request<OrchestratorStatus>("/api/orchestrator/status"));
  // One request, without the retry wrapper: the polls and the reconnect attempts, which have a
  // cadence of their own.
  probeOrchestratorStatus = () => this.request<OrchestratorStatus>("/api/orchestrator/status", { remember: this.remembered });
  startOrchestrator = () => this.post("/api/orchestrator/start");
  stopOrchestrator = () => this.post("/api/orchestrator/stop");
  restartOrchestrator = () => this.post("/api/orchestrator/restart");
  resetDatabase = () => this.post("/api/orchestrator/reset_database");
  resetCache = () => this.post("/api/orchestrator/reset_cache");
  resetData = () => this.post("/api/orchestrator/reset_data");
}
