import { describe, expect, it } from "vitest";
import { service } from "../test/fake-client";
import { pendingRestarts, serviceStatistics, visibleServices, type ServiceFilter } from "./service-view";

const services = [
  service("web", { type: "static", label: "Web Site", description: "The public pages" }, { state: "Running", health: { status: "healthy" } }),
  service("api", { type: "binary", label: "API", description: "Serves the web site" }, { state: "Running", health: { status: "unhealthy", status_reason: "timeout" } }),
  service("db", { type: "binary", label: "Database" }, { state: "Stopped" }),
  service("worker", { type: "binary", label: "Worker" }, { state: "Failed" }),
  service("docs", { type: "static", label: "Docs" }, { state: "Starting" }),
  service("Zeta", { type: "binary", label: "zeta" }, { state: "RUNNING" }),
];

const names = (search: string, filter: ServiceFilter) => visibleServices(services, search, filter).map((s) => s.name);

describe("filter, search and order", () => {
  it.each([
    ["", "all", ["docs", "web", "api", "db", "worker", "Zeta"]],
    ["", "running", ["web", "api", "Zeta"]],
    ["", "stopped", ["db"]],
    ["", "failed", ["worker"]],
    ["", "starting", ["docs"]],
    ["", "healthy", ["web"]],
    ["", "unhealthy", ["api"]],
    ["", "binary", ["api", "db", "worker", "Zeta"]],
    ["", "static", ["docs", "web"]],
    ["WEB", "all", ["web", "api"]],
    ["database", "all", ["db"]],
    ["web", "static", ["web"]],
    ["nothing like it", "all", []],
  ] as [string, ServiceFilter, string[]][])("search %j with filter %s", (search, filter, expected) => {
    expect(names(search, filter)).toEqual(expected);
  });

  it("does not reorder the stored list", () => {
    const before = services.map((s) => s.name);
    visibleServices(services, "", "all");
    expect(services.map((s) => s.name)).toEqual(before);
  });
});

describe("statistics", () => {
  it.each([
    ["no services", [], { healthy: 0, earliestNextCheck: undefined, nextEligibleTimes: [] }],
    [
      "checks and restarts",
      [
        service("a", {}, { health: { status: "healthy", next_check: "2026-01-01T10:00:05Z" } }),
        service("b", {}, { health: { status: "healthy", next_check: "2026-01-01T10:00:01.5Z" } }),
        service("c", {}, { health: { status: "unhealthy", next_check: null }, restart: { count: 2, next_eligible: "2026-01-01T11:00:00Z" } }),
        service("d", {}, { state: "Failed", restart: { count: 1, next_eligible: "2026-01-01T10:30:00Z" } }),
        service("e", {}, { restart: { count: 0, next_eligible: null } }),
      ],
      { healthy: 2, earliestNextCheck: "2026-01-01T10:00:01.5Z", nextEligibleTimes: ["2026-01-01T10:30:00Z", "2026-01-01T11:00:00Z"] },
    ],
  ])("%s", (_case, list, expected) => {
    expect(serviceStatistics(list)).toEqual(expected);
  });
});

describe("pending restarts", () => {
  const times = ["2026-01-01T10:00:00Z", "2026-01-01T10:30:00Z", "2026-01-01T11:00:00Z"];
  it.each([
    ["before all of them", "2026-01-01T09:00:00Z", { count: 3, earliest: "2026-01-01T10:00:00Z" }],
    ["after the first", "2026-01-01T10:10:00Z", { count: 2, earliest: "2026-01-01T10:30:00Z" }],
    ["after all of them: a Running record keeps its past next_eligible", "2026-01-01T12:00:00Z", { count: 0, earliest: undefined }],
  ])("%s", (_case, now, expected) => {
    expect(pendingRestarts(times, Date.parse(now))).toEqual(expected);
  });
});
