import { fireEvent, screen, waitFor } from "@testing-library/react";
import { Route, Routes } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { CloudApi } from "../../api/cloud-types";
import { createAppStore } from "../../store/app-store";
import { fakeClient, runningStatus } from "../../test/fake-client";
import { renderWithStore } from "../../test/render-with-store";
import ConfigurePage from "./ConfigurePage";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

const cloud: CloudApi = {
  signIn: async () => ({ user: { id: "u1", email: "a@b.c", name: "A" }, token: "tok" }),
  listOrganizations: async () => [{ id: "o1", name: "Acme", type: "clinic" }],
  createSyncClient: async () => ({ id: "c1", organization: "o1" }),
};

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});

describe("the /configure page", () => {
  it.each([
    ["running", "restartService", "startOrchestrator"],
    ["stopped", "startOrchestrator", "restartService"],
  ] as const)("with the orchestrator %s calls %s, writes no encryption variables and goes home", async (status, called, notCalled) => {
    const client = fakeClient();
    client.getOrchestratorStatus.mockResolvedValue(runningStatus({ status }));
    const store = createAppStore(client);
    await store.getState().fetchOrchestratorStatus();
    renderWithStore(store, (
      <Routes>
        <Route path="/configure" element={<ConfigurePage cloudFor={() => cloud} defaultApiServer="https://api.example.com" />} />
        <Route path="/" element={<p>home</p>} />
      </Routes>
    ), "/configure");
    fireEvent.change(screen.getByLabelText(/^Email/), { target: { value: "a@b.c" } });
    fireEvent.change(screen.getByLabelText(/^Password/), { target: { value: "pw" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    fireEvent.click(await screen.findByRole("button", { name: "Continue" }));
    await screen.findByText("home");
    expect(client[called]).toHaveBeenCalled();
    expect(client[notCalled]).not.toHaveBeenCalled();
    await waitFor(() => expect(client.setServiceOverrides).toHaveBeenCalledTimes(1));
    const written = (client.setServiceOverrides.mock.calls[0] as unknown[])[0] as { tolvad: { env: object } };
    expect(Object.keys(written.tolvad.env).sort()).toEqual(["SYNC_INSTANCE_ID", "SYNC_KEY", "SYNC_ORGANIZATION", "SYNC_REMOTE_URI"]);
  });
});
