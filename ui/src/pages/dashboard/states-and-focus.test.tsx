// The dashboard: the state Failed, the pending-restart and overdue rules, and the keyboard and
// focus rules of the card's menu and dialogs.
import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { runningStatus, service } from "../../test/fake-client";
import { dashboardWith } from "../../test/dashboard-with";

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => vi.useRealTimers());

const card = (name: string) => document.querySelector<HTMLElement>(`[data-service="${name}"]`)!;
const statusItem = (key: string) => document.querySelector<HTMLElement>(`[data-item="${key}"]`);
const at = (seconds: number) => new Date(Date.now() + seconds * 1000).toISOString();

describe("a Failed service (the engine's restart bookkeeping)", () => {
  it("shows like any other state: its own colour and label, Start in its menu, its exit, and the status bar's count", async () => {
    const { store } = await dashboardWith([
      service("worker", { label: "Worker", restart: { attempts: 3 } }, {
        state: "Failed", error_message: "exited with status 3", restart: { count: 2, next_eligible: at(30) },
      }),
    ]);
    act(() => store.setState({
      orchestratorStatus: runningStatus({ reconciler: { status: "running", manifest_version: "1", services_total: 1, services_running: 0, services_failed: 1 } }),
    }));
    const badge = within(card("worker")).getByText("FAILED");
    expect(badge.className).toContain("bg-red-100");
    expect(within(card("worker")).getByText("Restarts:").parentElement?.textContent).toBe("Restarts:2/3");
    fireEvent.click(within(card("worker")).getByRole("button", { name: "Actions for Worker" }));
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["Start", "View Logs", "View JSON"]);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    fireEvent.click(within(card("worker")).getByText("Show More"));
    expect(card("worker").textContent).toContain("Error: exited with status 3");
    expect(card("worker").textContent).toContain("Restart scheduled in");
    expect(statusItem("failed")?.textContent).toBe("1 failed");
    expect(statusItem("restarts")?.textContent).toMatch(/^1 restart pending(1|2)?\d?s$/);
  });
});

describe("pending restarts and overdue checks", () => {
  it("a past next_eligible in a Running record is no pending restart; a future one is, until its time passes", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { store } = await dashboardWith([
      service("a", {}, { restart: { count: 1, next_eligible: at(-600) }, health: { status: "healthy", next_check: at(10) } }),
      service("b", {}, { restart: { count: 1, next_eligible: at(-22) } }),
    ]);
    act(() => store.setState({ orchestratorStatus: runningStatus() }));
    expect(statusItem("restarts")).toBeNull();
    expect(document.body.textContent).not.toContain("overdue");

    act(() => store.setState({ services: [service("c", {}, { state: "Failed", restart: { count: 1, next_eligible: at(3) } })] }));
    expect(statusItem("restarts")?.textContent).toMatch(/^1 restart pending/);
    await act(() => vi.advanceTimersByTimeAsync(4_000));
    expect(statusItem("restarts")).toBeNull();
  });

  it("a check reads 'due now' within one reconcile interval (and one poll) of its time, then overdue, red and still", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { store } = await dashboardWith([service("a", {}, { health: { status: "healthy", next_check: at(-3) } })]);
    const reconciler = {
      status: "running", manifest_version: "1", services_total: 1, services_running: 1, services_failed: 0,
      last_reconciliation_at: at(-1), next_reconciliation_at: at(4),
    };
    act(() => store.setState({ orchestratorStatus: runningStatus({ reconciler }) }));
    const badge = () => statusItem("healthy")!.querySelector<HTMLElement>("[data-tone]")!;
    expect(badge().textContent).toBe("due now");
    expect(badge().dataset.tone).toBe("due");
    // 5 s interval + 2 s poll: overdue from 7 s late on.
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(badge().textContent).toMatch(/^[78]s overdue$/);
    expect(badge().className).toContain("text-red-700");
    expect(document.querySelector(".animate-pulse")).toBeNull();
  });

  it("ticking texts change without a render of their card", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await dashboardWith([service("a", {}, { started_at: at(-61) })]);
    const up = within(card("a")).getByText("Up:").nextElementSibling as HTMLElement;
    const before = up.textContent;
    const text = up.firstChild;
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    expect(up.textContent).not.toBe(before);
    expect(up.textContent).toMatch(/^1m [23]s$/);
    // Written in place by the ticker, not by React.
    expect(up.firstChild === text || up.firstChild?.nodeType === Node.TEXT_NODE).toBe(true);
  });
});

describe("the card's menu and its dialogs from the keyboard", () => {
  it("opens on Down at its first item, moves with the arrows (wrapping), Home and End, and Escape returns to the button", async () => {
    await dashboardWith([service("web", { label: "Web" })]);
    const button = within(card("web")).getByRole("button", { name: "Actions for Web" });
    button.focus();
    fireEvent.keyDown(button, { key: "ArrowDown" });
    const items = screen.getAllByRole("menuitem");
    expect(items.map((item) => item.textContent)).toEqual(["Stop", "Restart", "Check Health", "View Logs", "View JSON"]);
    expect(document.activeElement).toBe(items[0]);
    const key = (name: string) => fireEvent.keyDown(document.activeElement!, { key: name });
    key("ArrowDown");
    expect(document.activeElement).toBe(items[1]);
    key("ArrowUp");
    key("ArrowUp");
    expect(document.activeElement).toBe(items[4]);
    key("ArrowDown");
    expect(document.activeElement).toBe(items[0]);
    key("End");
    expect(document.activeElement).toBe(items[4]);
    key("Home");
    expect(document.activeElement).toBe(items[0]);
    key("Escape");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(button);
    fireEvent.keyDown(button, { key: "ArrowUp" });
    expect(document.activeElement).toBe(screen.getAllByRole("menuitem").at(-1));
  });

  it("a confirmation takes the focus on Cancel, keeps Tab inside, and gives it back to the menu button", async () => {
    await dashboardWith([service("web", { label: "Web" })]);
    const button = within(card("web")).getByRole("button", { name: "Actions for Web" });
    button.focus();
    fireEvent.click(button);
    fireEvent.click(screen.getByRole("menuitem", { name: "Stop" }));
    const dialog = screen.getByRole("alertdialog", { name: "Stop Web?" });
    const cancel = within(dialog).getByRole("button", { name: "Cancel" });
    const confirm = within(dialog).getByRole("button", { name: "Stop Service" });
    expect(document.activeElement).toBe(cancel);
    confirm.focus();
    fireEvent.keyDown(confirm, { key: "Tab" });
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(cancel, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(confirm);
    fireEvent.keyDown(confirm, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(document.activeElement).toBe(button);
  });
});
