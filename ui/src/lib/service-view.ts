import type { ServiceInstance } from "../api/types";

export type ServiceFilter =
  | "all"
  | "running"
  | "stopped"
  | "failed"
  | "starting"
  | "healthy"
  | "unhealthy"
  | "binary"
  | "static";

export const filterEntries: { value: ServiceFilter; text: string }[] = [
  { value: "all", text: "All Services" },
  { value: "running", text: "Running" },
  { value: "stopped", text: "Stopped" },
  { value: "failed", text: "Failed" },
  { value: "starting", text: "Starting" },
  { value: "healthy", text: "Healthy" },
  { value: "unhealthy", text: "Unhealthy" },
  { value: "binary", text: "Services (Binary)" },
  { value: "static", text: "Webapps (Static)" },
];

const state = (service: ServiceInstance) => service.status.state.toLowerCase();
const health = (service: ServiceInstance) => service.status.health?.status;

const keeps: Record<ServiceFilter, (service: ServiceInstance) => boolean> = {
  all: () => true,
  running: (s) => state(s) === "running",
  stopped: (s) => state(s) === "stopped",
  failed: (s) => state(s) === "failed",
  starting: (s) => state(s) === "starting",
  healthy: (s) => health(s) === "healthy",
  unhealthy: (s) => health(s) === "unhealthy",
  binary: (s) => s.type === "binary",
  static: (s) => s.type === "static",
};

function matchesSearch(service: ServiceInstance, search: string): boolean {
  const needle = search.toLowerCase();
  return [service.name, service.label, service.description].some((text) => text?.toLowerCase().includes(needle));
}

// Search first, then the filter; static services before binary ones, then by name.
export function visibleServices(services: ServiceInstance[], search: string, filter: ServiceFilter): ServiceInstance[] {
  const typeRank = (service: ServiceInstance) => (service.type === "static" ? 0 : 1);
  return services
    .filter((service) => !search || matchesSearch(service, search))
    .filter(keeps[filter])
    .sort((a, b) => typeRank(a) - typeRank(b) || a.name.localeCompare(b.name));
}

export interface ServiceStatistics {
  healthy: number;
  earliestNextCheck: string | undefined;
  // Every service's `next_eligible`, earliest first. A time in the past stays in a record once
  // the restart has happened, so only the future ones are pending (pendingRestarts).
  nextEligibleTimes: string[];
}

// ISO-8601 UTC times order correctly as text.
const earlier = (a: string | undefined, b: string | null | undefined) => (b && (!a || b < a) ? b : a);

export function serviceStatistics(services: ServiceInstance[]): ServiceStatistics {
  let healthy = 0;
  let earliestNextCheck: string | undefined;
  const nextEligibleTimes: string[] = [];
  for (const service of services) {
    if (health(service) === "healthy") healthy++;
    earliestNextCheck = earlier(earliestNextCheck, service.status.health?.next_check);
    const nextEligible = service.status.restart?.next_eligible;
    if (nextEligible && !Number.isNaN(Date.parse(nextEligible))) nextEligibleTimes.push(nextEligible);
  }
  nextEligibleTimes.sort((a, b) => Date.parse(a) - Date.parse(b));
  return { healthy, earliestNextCheck, nextEligibleTimes };
}

export interface PendingRestarts {
  count: number;
  earliest: string | undefined;
}

// The restarts still to come at `nowMs`: those whose `next_eligible` lies in the future.
export function pendingRestarts(nextEligibleTimes: readonly string[], nowMs: number): PendingRestarts {
  const pending = nextEligibleTimes.filter((time) => Date.parse(time) > nowMs);
  return { count: pending.length, earliest: pending[0] };
}

// Whether this service waits for a restart at `nowMs`.
export function restartPending(service: ServiceInstance, nowMs: number): boolean {
  const nextEligible = service.status.restart?.next_eligible;
  return Boolean(nextEligible) && Date.parse(nextEligible!) > nowMs;
}
