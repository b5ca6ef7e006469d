import type { OrchestratorStatus } from "../api/types";

export function isOrchestratorRunning(status: OrchestratorStatus | null): boolean {
  return status?.status === "running";
}
