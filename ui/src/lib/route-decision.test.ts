import { describe, expect, it } from "vitest";
import { service } from "../test/fake-client";
import { decideDashboardRoute, type RouteInput } from "./route-decision";

const withSync = { version: "1", services: { tolvad: {}, web: {} } };
const withoutSync = { version: "1", services: { web: {} } };
const notFound = { message: "Resource not found", status: 404, timestamp: 0 };
const serverError = { message: "Server error", status: 500, timestamp: 0 };

const base: RouteInput = {
  connectionState: "connected",
  manifest: withoutSync,
  services: [service("web")],
  serviceOverrides: null,
  manifestLoading: false,
  manifestError: null,
  overridesLoading: false,
  overridesError: null,
  hasDefaultManifest: true,
  autoInitialization: "idle",
  syncSetUpOffered: false,
};

describe("dashboard route decision", () => {
  it.each<[string, Partial<RouteInput>, { redirectTo: string | null; autoInitialize: boolean; screen: string }]>([
    ["a loaded manifest with services", {}, { redirectTo: null, autoInitialize: false, screen: "dashboard" }],
    ["connecting", { connectionState: "connecting" }, { redirectTo: null, autoInitialize: false, screen: "connection" }],
    ["waiting", { connectionState: "waiting" }, { redirectTo: null, autoInitialize: false, screen: "connection" }],
    ["error", { connectionState: "error", manifest: null }, { redirectTo: null, autoInitialize: false, screen: "connection" }],
    ["a manifest without services: the dashboard says so", { services: [] }, { redirectTo: null, autoInitialize: false, screen: "dashboard" }],
    ["no manifest: the engine said 404", { manifest: null, manifestError: notFound }, { redirectTo: null, autoInitialize: true, screen: "initializing" }],
    ["no manifest, the first load running", { manifest: null, manifestError: notFound, autoInitialization: "loading" }, { redirectTo: null, autoInitialize: false, screen: "initializing" }],
    ["no manifest, the first load failed", { manifest: null, manifestError: notFound, autoInitialization: "failed" }, { redirectTo: null, autoInitialize: false, screen: "no-manifest" }],
    ["no manifest, second connection", { manifest: null, manifestError: notFound, autoInitialization: "done" }, { redirectTo: null, autoInitialize: false, screen: "no-manifest" }],
    ["no manifest and no default address: nothing is posted", { manifest: null, manifestError: notFound, hasDefaultManifest: false }, { redirectTo: null, autoInitialize: false, screen: "no-manifest" }],
    ["manifest still loading", { manifest: null, manifestLoading: true }, { redirectTo: null, autoInitialize: false, screen: "initializing" }],
    ["manifest never loaded yet", { manifest: null, manifestLoading: undefined }, { redirectTo: null, autoInitialize: false, screen: "initializing" }],
    ["manifest load failed otherwise", { manifest: null, manifestError: serverError }, { redirectTo: null, autoInitialize: false, screen: "no-manifest" }],
    ["sync service without key", { manifest: withSync }, { redirectTo: "/configure", autoInitialize: false, screen: "dashboard" }],
    ["sync service with other overrides", { manifest: withSync, serviceOverrides: { tolvad: { env: { OTHER: "1" } }, web: {} } }, { redirectTo: "/configure", autoInitialize: false, screen: "dashboard" }],
    ["sync service with key", { manifest: withSync, serviceOverrides: { tolvad: { env: { SYNC_KEY: "k" } } } }, { redirectTo: null, autoInitialize: false, screen: "dashboard" }],
    ["sync service, overrides loading", { manifest: withSync, overridesLoading: true }, { redirectTo: null, autoInitialize: false, screen: "dashboard" }],
    ["sync service, overrides not loaded yet", { manifest: withSync, overridesLoading: undefined }, { redirectTo: null, autoInitialize: false, screen: "dashboard" }],
    ["sync service, overrides failed", { manifest: withSync, overridesError: serverError }, { redirectTo: null, autoInitialize: false, screen: "dashboard" }],
    ["sync service, no services yet", { manifest: withSync, services: [] }, { redirectTo: null, autoInitialize: false, screen: "dashboard" }],
    ["sync service without key, offered once already", { manifest: withSync, syncSetUpOffered: true }, { redirectTo: null, autoInitialize: false, screen: "dashboard" }],
  ])("%s", (_case, change, expected) => {
    expect(decideDashboardRoute({ ...base, ...change })).toEqual(expected);
  });
});
