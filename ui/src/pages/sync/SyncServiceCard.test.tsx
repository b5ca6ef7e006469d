import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TolvadStatus } from "../../api/tolvad-status-types";
import { createAppStore } from "../../store/app-store";
import { fakeClient, service } from "../../test/fake-client";
import { renderWithStore } from "../../test/render-with-store";
import { DashboardPage } from "../dashboard/DashboardPage";

const synced: TolvadStatus = {
  connection: { state: "connected", lastError: null, uptime: 125_000 },
  downstream: { status: "synced", mode: "live", pendingLogs: 0 },
  upstream: { status: "synced", queueSize: 0 },
};

async function dashboard(env: Record<string, string> | null) {
  const client = fakeClient([service("tolvad", { label: "Tolvad" }, { port: 9 })]);
  if (env) client.getServiceOverrides.mockResolvedValue({ tolvad: { env } } as never);
  const readStatus = vi.fn(async () => synced);
  const store = createAppStore(client, readStatus);
  await store.getState().fetchServices();
  await store.getState().fetchServiceOverrides();
  const view = renderWithStore(store, <DashboardPage />);
  return { client, store, readStatus, view };
}

const card = () => document.querySelector<HTMLElement>('[data-service="tolvad"]')!;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});
afterEach(() => vi.useRealTimers());

describe("the sync service's card", () => {
  it("polls while the configured service runs and keeps the last summary after a stop", async () => {
    const { client, store, readStatus } = await dashboard({ SYNC_KEY: "k", SYNC_ORGANIZATION: "org-1" });
    expect(await within(card()).findByText("Synced")).toBeTruthy();
    expect(readStatus).toHaveBeenCalledWith(9);
    expect(within(card()).getByText("✓ Configured").closest("[title]")?.getAttribute("title")).toBe("Sync Configuration\nOrganization: org-1");
    expect(within(card()).getByText("Synced").closest("[title]")?.getAttribute("title")).toContain("Sync Status Details\nConnection: connected\nUptime: 2m 5s");
    act(() => void vi.advanceTimersByTime(3_000));
    expect(readStatus).toHaveBeenCalledTimes(2);

    client.listServices.mockResolvedValue({ data: [service("tolvad", { label: "Tolvad" }, { state: "Stopped", port: 9 })], total: 1 });
    await act(() => store.getState().fetchServices());
    expect(within(card()).getByText("Synced (Last)")).toBeTruthy();
    act(() => void vi.advanceTimersByTime(9_000));
    expect(readStatus).toHaveBeenCalledTimes(2);
  });

  it("stops polling when the card goes away", async () => {
    const { readStatus, view } = await dashboard({ SYNC_KEY: "k" });
    await within(card()).findByText("Synced");
    view.unmount();
    act(() => void vi.advanceTimersByTime(9_000));
    expect(readStatus).toHaveBeenCalledTimes(1);
  });

  it("asks for Reconfigure to be confirmed before it opens the set-up", async () => {
    await dashboard({ SYNC_KEY: "k" });
    fireEvent.click(within(card()).getByRole("button", { name: "Actions for Tolvad" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Reconfigure" }));
    const confirmation = screen.getByRole("alertdialog");
    expect(confirmation.textContent).toContain("Confirm Reconfiguration");
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(within(confirmation).getByRole("button", { name: "Continue" }));
    expect(within(screen.getByRole("dialog")).getByText("Sign In", { selector: "h2" })).toBeTruthy();
  });

  it("without a sync key offers the set-up instead of polling", async () => {
    const { readStatus } = await dashboard(null);
    expect(within(card()).getByText("Not Configured")).toBeTruthy();
    expect(within(card()).getByText("tolvad • Configuration required")).toBeTruthy();
    fireEvent.click(within(card()).getByRole("button", { name: "Configure Sync Service" }));
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(readStatus).not.toHaveBeenCalled();
  });
});
