import { act, fireEvent, screen } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../api/api-error";
import { forgetSyncSetUpOffer } from "../../lib/sync-set-up-offer";
import { createAppStore } from "../../store/app-store";
import { fakeClient, service } from "../../test/fake-client";
import { renderWithStore } from "../../test/render-with-store";
import DashboardRoute from "./DashboardRoute";
import { clearAutoInitialization } from "./first-run";

const settings = vi.hoisted(() => ({ defaultManifestUrl: "" }));
vi.mock("../../config/build-settings", () => ({
  get defaultManifestUrl() {
    return settings.defaultManifestUrl;
  },
  cloudApiUrl: "",
  syncEncryptionKey: "",
  uiVersion: "1.1.1",
}));

const noManifest = () => new ApiError(404, "Resource not found", "No manifest available", "/api/manifest");

const started: ReturnType<typeof createAppStore>[] = [];
afterEach(() => started.splice(0).forEach((store) => store.getState().cleanup()));

beforeEach(() => {
  clearAutoInitialization();
  forgetSyncSetUpOffer();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  for (const kind of ["success", "error"] as const) vi.spyOn(toast, kind).mockImplementation(() => "");
});

// A connected engine that holds no manifest until one is loaded.
async function firstStart() {
  const client = fakeClient();
  client.getManifest.mockRejectedValue(noManifest());
  const store = createAppStore(client);
  await store.getState().initialize();
  started.push(store);
  renderWithStore(store, <DashboardRoute />);
  return { client, store };
}

const field = () => screen.getByLabelText<HTMLInputElement>("Manifest address or file path");
const loadButton = () => screen.getByRole<HTMLButtonElement>("button", { name: "Load Manifest" });

describe("first run without a default manifest", () => {
  it("posts nothing, says no manifest is loaded and offers the field and Settings", async () => {
    const { client } = await firstStart();
    expect(screen.getByRole("heading", { name: "No manifest loaded" })).toBeTruthy();
    expect(client.setManifestFromUrl).not.toHaveBeenCalled();
    expect(client.startOrchestrator).not.toHaveBeenCalled();
    expect(field().value).toBe("");
    expect(field().placeholder).toContain("/path/to/corvane.json");
    expect(loadButton().disabled).toBe(true);
    expect(screen.getByRole("link", { name: "Settings" }).getAttribute("href")).toBe("/settings");
    // No spinner: nothing is under way.
    expect(screen.queryByRole("status")).toBeNull();
    expect(toast.error).not.toHaveBeenCalled();
  });

  it("loads an address, starts the orchestrator when it is stopped, and shows the dashboard", async () => {
    const { client } = await firstStart();
    client.getOrchestratorStatus.mockResolvedValue({ status: "stopped" });
    await act(() => client.getOrchestratorStatus().then(() => undefined));
    const loaded = { version: "3", source: "https://example.test/m.json", services: { web: {} } };
    client.setManifestFromUrl.mockResolvedValue(loaded);
    client.listServices.mockResolvedValue({ data: [service("web")], total: 1 });
    fireEvent.change(field(), { target: { value: "  https://example.test/m.json " } });
    await act(async () => fireEvent.click(loadButton()));
    expect(client.setManifestFromUrl).toHaveBeenCalledWith("https://example.test/m.json");
    expect(client.setManifestFromFile).not.toHaveBeenCalled();
    expect(toast.success).toHaveBeenCalledWith("Manifest loaded");
    expect(await screen.findByText("Monitor and manage your services")).toBeTruthy();
  });

  it("loads an absolute file path through the file route, and shows the engine's refusal in place", async () => {
    const { client } = await firstStart();
    client.setManifestFromFile.mockRejectedValueOnce(
      new ApiError(400, "Bad request", "Failed to read manifest file: No such file or directory", "/api/manifest/file"),
    );
    fireEvent.change(field(), { target: { value: "/etc/corvane/missing.json" } });
    await act(async () => fireEvent.click(loadButton()));
    expect(client.setManifestFromFile).toHaveBeenCalledWith("/etc/corvane/missing.json");
    expect(screen.getByRole("alert").textContent).toBe("Bad request: Failed to read manifest file: No such file or directory");
    expect(field().value).toBe("/etc/corvane/missing.json");
    expect(loadButton().disabled).toBe(false);
  });
});

describe("first run with a default manifest", () => {
  it("a failed automatic load ends in the same road, with the address filled in and the reason", async () => {
    settings.defaultManifestUrl = "https://downloads.example/corvane/manifests/corvane.json";
    try {
      const client = fakeClient();
      client.getManifest.mockRejectedValue(noManifest());
      client.setManifestFromUrl.mockRejectedValue(new ApiError(0, "Network error", "Failed to connect to the Corvane service", "/api/manifest/url"));
      const store = createAppStore(client);
      await store.getState().initialize();
      renderWithStore(store, <DashboardRoute />);
      await screen.findByRole("heading", { name: "No manifest loaded" });
      expect(client.setManifestFromUrl).toHaveBeenCalledTimes(1);
      expect(screen.getByRole("alert").textContent).toBe(
        "The default manifest could not be loaded: Network error: Failed to connect to the Corvane service",
      );
      expect(field().value).toBe(settings.defaultManifestUrl);
      expect(toast.error).toHaveBeenCalledWith("Failed to initialize. You can change manifest URL in Settings.");
      store.getState().cleanup();
    } finally {
      settings.defaultManifestUrl = "";
    }
  });
});
