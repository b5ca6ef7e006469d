import { describe, expect, it } from "vitest";
import { ApiError } from "../../api/api-error";
import { service } from "../../test/fake-client";
import { healthCheckFailureToast, healthCheckToast } from "./health-toast";

describe("health check toast", () => {
  it.each([
    [service("web", {}, { health: { status: "healthy" } }), "success", "Service 'web' is healthy"],
    [service("web", {}, { health: { status: "unhealthy", status_reason: "HTTP 503" } }), "warning", "Service 'web' is unhealthy: HTTP 503"],
    [service("web", {}, { health: { status: "unknown" } }), "info", "Service 'web' health status: unknown"],
    [service("web"), "success", "Health check completed for 'web'"],
    [undefined, "success", "Health check completed for 'web'"],
  ])("%#: %s %s", (entry, kind, text) => {
    expect(healthCheckToast("web", entry)).toEqual({ kind, text });
  });

  it.each([
    [new ApiError(409, "Conflict", undefined, "/x"), "Failed to check health for 'web': Conflict"],
    [new Error(""), "Failed to check health for 'web': Unknown error"],
    ["text", "Failed to check health for 'web': Unknown error"],
  ])("failure %#", (failure, text) => {
    expect(healthCheckFailureToast("web", failure)).toEqual({ kind: "error", text });
  });
});
