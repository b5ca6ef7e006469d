import { act, fireEvent, screen, within } from "@testing-library/react";
import { toast } from "sonner";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../api/api-error";
import type { OrchestratorStatus } from "../../api/types";
import { createAppStore } from "../../store/app-store";
import { fakeClient, runningStatus } from "../../test/fake-client";
import { renderWithStore } from "../../test/render-with-store";
import { SettingsPage } from "./SettingsPage";

const defaultAddress = "https://downloads.example/corvane/manifests/corvane.json";
const otherAddress = "https://mirror.example/corvane/manifests/other.json";
vi.mock("../../config/build-settings", () => ({ defaultManifestUrl: "https://downloads.example/corvane/manifests/corvane.json" }));

const stopped: OrchestratorStatus = { status: "stopped" };
// Not an object literal at the call, so the fake client's narrower manifest type accepts it.
const manifestAt = (version: string, source: string) => {
  const manifest = { version, source, services: {} };
  return manifest;
};

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  for (const kind of ["success", "error", "info"] as const) vi.spyOn(toast, kind).mockImplementation(() => "");
});

// A store whose engine keeps answering with `status`; `source` is the loaded manifest's address.
async function settingsWith(status: OrchestratorStatus | null, source = otherAddress) {
  const client = fakeClient();
  client.getManifest.mockResolvedValue(manifestAt("4.2", source));
  client.getOrchestratorStatus.mockImplementation(async () => structuredClone(status ?? stopped));
  const store = createAppStore(client);
  await store.getState().fetchManifest();
  if (status) await store.getState().fetchOrchestratorStatus();
  const view = renderWithStore(store, <SettingsPage />, "/settings");
  return { client, store, view };
}

const button = (name: string) => screen.getByRole<HTMLButtonElement>("button", { name });
const field = () => screen.getByLabelText<HTMLInputElement>("Manifest URL");
const dialog = () => screen.getByRole("alertdialog");
const typeAddress = (value: string) => fireEvent.change(field(), { target: { value } });
const toastCalls = () => ({
  success: vi.mocked(toast.success).mock.calls.map(([text]) => text),
  error: vi.mocked(toast.error).mock.calls.map(([text]) => text),
  info: vi.mocked(toast.info).mock.calls.map(([text]) => text),
});

async function confirmIn(open: string, confirm: string) {
  fireEvent.click(button(open));
  await act(async () => fireEvent.click(within(dialog()).getByRole("button", { name: confirm })));
}

describe("controls follow the orchestrator's state", () => {
  it.each([
    [runningStatus(), true],
    [stopped, false],
  ])("status %o: running controls %s", async (status, running) => {
    await settingsWith(status);
    const resets = ["Reset Cache", "Reset Database", "Reset All Data"].map(button);
    expect(resets.map((reset) => reset.disabled)).toEqual([running, running, running]);
    // A running orchestrator does not block the update, which restarts it.
    expect(button("Update Manifest").disabled).toBe(false);
    expect(screen.queryByText("The orchestrator restarts with the new manifest") !== null).toBe(running);
    expect(screen.queryByText("Stop the orchestrator to access reset operations") !== null).toBe(running);
    expect(screen.queryByRole("button", { name: "Stop Orchestrator" }) !== null).toBe(running);
    expect(screen.queryByRole("button", { name: "Restart Orchestrator" }) !== null).toBe(running);
    expect(screen.queryByRole("button", { name: "Start Orchestrator" }) !== null).toBe(!running);
  });

  it("follows the store's polling while the page is open", async () => {
    const { store } = await settingsWith(stopped);
    act(() => store.setState({ orchestratorStatus: runningStatus() }));
    expect(button("Reset Cache").disabled).toBe(true);
    expect(button("Stop Orchestrator")).toBeTruthy();
  });

  it("shows only the header and a spinner while the manifest loads", async () => {
    const { store } = await settingsWith(stopped);
    act(() => store.setState({ isLoading: { manifest: true } }));
    expect(screen.getByText("Configure your Corvane application")).toBeTruthy();
    expect(screen.getByRole("status", { name: "Loading" })).toBeTruthy();
    expect(screen.queryByText("Manifest Configuration")).toBeNull();
    expect(screen.queryByText("Danger Zone")).toBeNull();
  });
});

describe("manifest address field", () => {
  it.each([
    ["the loaded source", otherAddress, stopped, true, "This URL is already the current manifest source"],
    ["the source with blanks around it", `  ${otherAddress} `, stopped, true, "This URL is already the current manifest source"],
    ["blank", "   ", stopped, true, null],
    ["another address", "https://third.example/m.json", stopped, false, null],
    ["the source while running", otherAddress, runningStatus(), true, "This URL is already the current manifest source"],
    ["another address while running", "https://third.example/m.json", runningStatus(), false, "The orchestrator restarts with the new manifest"],
  ])("set to %s: update disabled %s", async (_case, value, status, disabled, note) => {
    await settingsWith(status);
    typeAddress(value);
    expect(button("Update Manifest").disabled).toBe(disabled);
    const notes = ["This URL is already the current manifest source", "The orchestrator restarts with the new manifest"];
    expect(notes.filter((text) => screen.queryByText(text))).toEqual(note ? [note] : []);
  });

  it("starts at the default on every visit, offers the reset only after a change, and the reset restores it", async () => {
    const { store, view } = await settingsWith(stopped);
    expect(field().value).toBe(defaultAddress);
    expect(field().placeholder).toBe("https://downloads.example/corvane/manifests/");
    expect(screen.queryByRole("button", { name: "Reset to default manifest URL" })).toBeNull();
    typeAddress(otherAddress);
    fireEvent.click(button("Reset to default manifest URL"));
    expect(field().value).toBe(defaultAddress);
    expect(screen.queryByRole("button", { name: "Reset to default manifest URL" })).toBeNull();

    typeAddress(otherAddress);
    view.unmount();
    renderWithStore(store, <SettingsPage />, "/settings");
    expect(field().value).toBe(defaultAddress);
  });
});

describe("manifest update", () => {
  it.each([
    ["stopped throughout", false, ["setManifestFromUrl"]],
    ["started while the dialog was open", true, ["setManifestFromUrl", "stopOrchestrator", "startOrchestrator"]],
  ])("%s: the state at confirmation decides the restart", async (_case, startedMeanwhile, calls) => {
    const { client, store } = await settingsWith(stopped);
    const order: string[] = [];
    client.setManifestFromUrl.mockImplementation(async () => (order.push("setManifestFromUrl"), manifestAt("5", defaultAddress)));
    client.stopOrchestrator.mockImplementation(async () => void order.push("stopOrchestrator"));
    client.startOrchestrator.mockImplementation(async () => void order.push("startOrchestrator"));
    typeAddress(` ${defaultAddress} `);
    fireEvent.click(button("Update Manifest"));
    if (startedMeanwhile) act(() => store.setState({ orchestratorStatus: runningStatus() }));
    expect(screen.queryByText("The orchestrator will be restarted automatically.") !== null).toBe(startedMeanwhile);
    expect(within(dialog()).getByText("Current version: 4.2")).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog()).getByRole("button", { name: "Update Manifest" })));

    expect(order).toEqual(calls);
    expect(client.setManifestFromUrl).toHaveBeenCalledWith(defaultAddress);
    expect(toastCalls()).toEqual({
      success: startedMeanwhile ? ["Manifest updated successfully", "Orchestrator restarted"] : ["Manifest updated successfully"],
      error: [],
      info: startedMeanwhile ? ["Restarting orchestrator..."] : [],
    });
    expect(screen.getByText("5")).toBeTruthy();
  });

  it.each(["setManifestFromUrl", "stopOrchestrator", "startOrchestrator"] as const)(
    "a failing %s is a failure toast; the field keeps its text and the button comes back",
    async (failing) => {
      const { client, store } = await settingsWith(stopped);
      client[failing].mockRejectedValue(new ApiError(500, "Server error", "boom", "/api"));
      typeAddress(defaultAddress.replace("corvane.json", "next.json"));
      fireEvent.click(button("Update Manifest"));
      act(() => store.setState({ orchestratorStatus: runningStatus() }));
      await act(async () => fireEvent.click(within(dialog()).getByRole("button", { name: "Update Manifest" })));
      expect(toastCalls().error).toEqual(["Failed to update manifest"]);
      expect(console.error).toHaveBeenCalledWith("Failed to update manifest:", expect.any(ApiError));
      expect(field().value).toBe(defaultAddress.replace("corvane.json", "next.json"));
      expect(screen.queryByText("Updating...")).toBeNull();
    },
  );

  it("shows Updating... with the field disabled until the engine answers", async () => {
    const { client } = await settingsWith(stopped);
    let answer: () => void = () => undefined;
    client.setManifestFromUrl.mockImplementation(
      () => new Promise((resolve) => (answer = () => resolve(manifestAt("5", defaultAddress)))),
    );
    await confirmIn("Update Manifest", "Update Manifest");
    expect(screen.getByRole<HTMLButtonElement>("button", { name: /Updating\.\.\./ }).disabled).toBe(true);
    expect(field().disabled).toBe(true);
    await act(async () => answer());
    expect(screen.queryByText("Updating...")).toBeNull();
    expect(field().disabled).toBe(false);
  });
});

describe("stop dialog", () => {
  it.each([
    [runningStatus(), "All 1 services (1 currently running) will be terminated."],
    [{ status: "running" }, "All 0 services (0 currently running) will be terminated."],
  ])("with status %o says %s", async (status, text) => {
    await settingsWith(status);
    fireEvent.click(button("Stop Orchestrator"));
    expect(dialog().textContent).toContain(text);
  });
});

describe("orchestrator operations", () => {
  const operations = [
    ["Start Orchestrator", "Start Orchestrator?", "startOrchestrator", stopped, "Orchestrator started successfully", "Failed to start orchestrator"],
    ["Stop Orchestrator", "Stop Orchestrator?", "stopOrchestrator", runningStatus(), "Orchestrator stopped successfully", "Failed to stop orchestrator"],
    ["Restart Orchestrator", "Restart Orchestrator?", "restartOrchestrator", runningStatus(), "Orchestrator restarted successfully", "Failed to restart orchestrator"],
    ["Reset Cache", "Reset Cache?", "resetCache", stopped, "Cache reset successfully", "Failed to reset cache"],
    ["Reset Database", "Reset Database?", "resetDatabase", stopped, "Database reset successfully", "Failed to reset database"],
    ["Reset All Data", "Reset All Data?", "resetData", stopped, "All data reset successfully", "Failed to reset data"],
    ["Update Manifest", "Update Manifest?", "setManifestFromUrl", stopped, "Manifest updated successfully", "Failed to update manifest"],
  ] as const;
  const cases = operations.flatMap(([open, title, method, status, success, failure]) =>
    [true, false].map((succeeds) => ({ open, title, method, status, success, failure, succeeds, outcome: succeeds ? "succeeds" : "fails" })),
  );

  it.each(cases)("$open $outcome", async ({ open, title, method, status, success, failure, succeeds }) => {
    const { client } = await settingsWith(status);
    if (!succeeds) client[method].mockRejectedValue(new ApiError(409, "Conflict", "busy", "/api"));
    fireEvent.click(button(open));
    expect(within(dialog()).getByRole("heading").textContent).toBe(title);
    await act(async () => fireEvent.click(within(dialog()).getByRole("button", { name: open })));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(client[method]).toHaveBeenCalledTimes(1);
    expect(toastCalls()).toMatchObject(succeeds ? { success: [success], error: [] } : { success: [], error: [failure] });
    if (!succeeds) expect(console.error).toHaveBeenCalledWith(`${failure}:`, expect.any(ApiError));
  });

  it("Cancel closes the dialog and runs nothing", async () => {
    const { client } = await settingsWith(stopped);
    fireEvent.click(button("Reset All Data"));
    fireEvent.click(within(dialog()).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(client.resetData).not.toHaveBeenCalled();
  });
});
