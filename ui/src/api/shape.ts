import { isRecord } from "../lib/is-record";
import type { Manifest, OrchestratorStatus, ServiceInstance, ServiceOverrides } from "./types";

// An answer that does not have the shape the pages read. Raised while rendering, so the error
// boundary shows it instead of a page that breaks half-way.
export class ShapeError extends Error {
  constructor(endpoint: string, problem: string) {
    super(`Unexpected answer from ${endpoint}: ${problem}`);
    this.name = "ShapeError";
  }
}

type Kind = "string" | "number" | "boolean" | "object";


function kindOf(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  return typeof value;
}

class Checker {
  constructor(private readonly endpoint: string) {}

  object(value: unknown, where: string): Record<string, unknown> {
    if (!isRecord(value)) throw new ShapeError(this.endpoint, `${where} is ${kindOf(value)}, not an object`);
    return value;
  }

  required(record: Record<string, unknown>, field: string, kind: Kind, where: string): void {
    const value = record[field];
    if (kind === "object" ? !isRecord(value) : typeof value !== kind) {
      throw new ShapeError(this.endpoint, `${where}.${field} is ${kindOf(value)}, not ${kind}`);
    }
  }

  // Absent and null both mean "not set".
  optional(record: Record<string, unknown>, field: string, kind: Kind, where: string): void {
    if (record[field] === undefined || record[field] === null) return;
    this.required(record, field, kind, where);
  }
}

function checkService(check: Checker, value: unknown, where: string): void {
  const service = check.object(value, where);
  check.required(service, "name", "string", where);
  check.required(service, "type", "string", where);
  check.optional(service, "label", "string", where);
  check.optional(service, "description", "string", where);
  check.optional(service, "port", "number", where);
  check.optional(service, "restart", "object", where);
  check.required(service, "status", "object", where);
  const status = service.status as Record<string, unknown>;
  const statusWhere = `${where}.status`;
  check.required(status, "state", "string", statusWhere);
  check.optional(status, "pid", "number", statusWhere);
  check.optional(status, "started_at", "string", statusWhere);
  check.optional(status, "error_message", "string", statusWhere);
  check.optional(status, "health", "object", statusWhere);
  check.optional(status, "restart", "object", statusWhere);
  if (isRecord(status.health)) {
    check.required(status.health, "status", "string", `${statusWhere}.health`);
    check.optional(status.health, "status_reason", "string", `${statusWhere}.health`);
    check.optional(status.health, "next_check", "string", `${statusWhere}.health`);
    check.optional(status.health, "consecutive_failures", "number", `${statusWhere}.health`);
  }
  if (isRecord(status.restart)) {
    check.optional(status.restart, "count", "number", `${statusWhere}.restart`);
    check.optional(status.restart, "next_eligible", "string", `${statusWhere}.restart`);
  }
}

export function checkServiceList(answer: unknown): ServiceInstance[] {
  const check = new Checker("GET /api/services");
  const body = check.object(answer, "the answer");
  const data = body.data;
  if (!Array.isArray(data)) throw new ShapeError("GET /api/services", `data is ${kindOf(data)}, not an array`);
  data.forEach((service, index) => checkService(check, service, `data[${index}]`));
  return data as ServiceInstance[];
}

export function checkOrchestratorStatus(answer: unknown): OrchestratorStatus {
  const check = new Checker("GET /api/orchestrator/status");
  const status = check.object(answer, "the answer");
  check.required(status, "status", "string", "the answer");
  check.optional(status, "started_at", "string", "the answer");
  check.optional(status, "host", "object", "the answer");
  check.optional(status, "reconciler", "object", "the answer");
  if (isRecord(status.reconciler)) {
    for (const counter of ["services_total", "services_running", "services_failed"]) {
      check.required(status.reconciler, counter, "number", "reconciler");
    }
    check.optional(status.reconciler, "manifest_version", "string", "reconciler");
  }
  return status as OrchestratorStatus;
}

export function checkManifest(answer: unknown, endpoint: string): Manifest {
  const check = new Checker(endpoint);
  const manifest = check.object(answer, "the answer");
  check.required(manifest, "version", "string", "the answer");
  check.optional(manifest, "source", "string", "the answer");
  check.required(manifest, "services", "object", "the answer");
  return manifest as Manifest;
}

export function checkServiceOverrides(answer: unknown): ServiceOverrides {
  if (!isRecord(answer)) throw new ShapeError("GET /api/services/overrides", "the answer is not an object");
  return answer as ServiceOverrides;
}
