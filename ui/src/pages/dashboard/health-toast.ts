import type { ServiceInstance } from "../../api/types";

export type ToastKind = "success" | "warning" | "info" | "error";

export interface ToastMessage {
  kind: ToastKind;
  text: string;
}

// What the health check found, read from the service's entry as refreshed after the check.
export function healthCheckToast(name: string, entry: ServiceInstance | undefined): ToastMessage {
  const health = entry?.status.health;
  if (!health) return { kind: "success", text: `Health check completed for '${name}'` };
  if (health.status === "healthy") return { kind: "success", text: `Service '${name}' is healthy` };
  if (health.status === "unhealthy") {
    return { kind: "warning", text: `Service '${name}' is unhealthy: ${health.status_reason ?? ""}` };
  }
  return { kind: "info", text: `Service '${name}' health status: ${health.status}` };
}

export function healthCheckFailureToast(name: string, failure: unknown): ToastMessage {
  const message = failure instanceof Error && failure.message ? failure.message : "Unknown error";
  return { kind: "error", text: `Failed to check health for '${name}': ${message}` };
}
