import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { service } from "../../test/fake-client";
import { dashboardWith } from "../../test/dashboard-with";

const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn(), warning: vi.fn(), info: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

class FakePointerEvent extends MouseEvent {
  readonly pointerId: number;
  constructor(type: string, init: PointerEventInit = {}) {
    super(type, init);
    this.pointerId = init.pointerId ?? 0;
  }
}

const writeText = vi.fn(async (_text: string) => undefined);
beforeEach(() => {
  Object.values(toast).forEach((spy) => spy.mockReset());
  writeText.mockReset().mockResolvedValue(undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  Object.assign(HTMLElement.prototype, { setPointerCapture: vi.fn() });
  vi.stubGlobal("PointerEvent", FakePointerEvent);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => vi.unstubAllGlobals());

const card = (name: string) => document.querySelector<HTMLElement>(`[data-service="${name}"]`)!;
async function chooseFromMenu(name: string, item: string) {
  fireEvent.click(within(card(name)).getByRole("button", { name: /^Actions for/ }));
  await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: item })));
}
const sheet = () => screen.getByRole("dialog");
const closeSheet = () => fireEvent.click(screen.getByRole("button", { name: "Close" }));
const dragSheetUp = (pixels: number) => {
  const handle = screen.getByRole("separator", { name: "Resize" });
  fireEvent.pointerDown(handle, { pointerId: 1, button: 0, clientY: 500 });
  fireEvent.pointerMove(handle, { pointerId: 1, clientY: 500 - pixels });
  fireEvent.pointerUp(handle, { pointerId: 1 });
};
const logRows = () => within(screen.getByRole("listbox")).queryAllByRole("option").map((row) => row.textContent);

describe("log sheet", () => {
  it("fetches with the page's line count, which survives closing, and keeps its height", async () => {
    const { client } = await dashboardWith([service("web")]);
    // The fake answers with an empty list by default; its element type is never.
    client.getServiceLogs.mockResolvedValue({ data: [{ timestamp: "t", level: "info", message: "hello" }] as never[], total: 1 });
    await chooseFromMenu("web", "View Logs");
    expect(client.getServiceLogs).toHaveBeenLastCalledWith("web", 100);
    expect(logRows()).toEqual(["1INFOhello"]);
    expect(sheet().style.height).toBe("65vh");

    fireEvent.change(screen.getByRole("combobox", { name: "Lines" }), { target: { value: "500" } });
    expect(client.getServiceLogs).toHaveBeenCalledTimes(1);
    dragSheetUp(window.innerHeight / 10);
    closeSheet();
    expect(screen.queryByRole("dialog")).toBeNull();

    await chooseFromMenu("web", "View Logs");
    expect(client.getServiceLogs).toHaveBeenLastCalledWith("web", 500);
    expect((screen.getByRole("combobox", { name: "Lines" }) as HTMLSelectElement).value).toBe("500");
    expect(sheet().style.height).toBe("75vh");
  });

  it("shows a refresh as loading and names the service when a fetch fails", async () => {
    const { client } = await dashboardWith([service("web")]);
    client.getServiceLogs.mockRejectedValueOnce(new Error("down"));
    await chooseFromMenu("web", "View Logs");
    expect(toast.error).toHaveBeenLastCalledWith("Failed to fetch logs for web");
    expect(screen.queryByRole("dialog")).toBeNull();

    await chooseFromMenu("web", "View Logs");
    let fail: (failure: Error) => void = () => undefined;
    client.getServiceLogs.mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)));
    fireEvent.click(screen.getByTitle("Refresh logs"));
    expect((screen.getByTitle("Refresh logs") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fail(new Error("down")));
    expect(toast.error).toHaveBeenLastCalledWith("Failed to refresh logs for web");
    expect((screen.getByTitle("Refresh logs") as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("JSON sheets", () => {
  it("shows the service record, copies it indented and returns to its default height each time", async () => {
    await dashboardWith([service("web", { label: "Web" })]);
    await chooseFromMenu("web", "View JSON");
    expect(sheet().textContent).toContain("Service JSON - Web");
    expect(sheet().textContent).toContain("Raw JSON content for web service");
    vi.useFakeTimers();
    try {
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
      expect(JSON.parse(writeText.mock.calls[0]![0])).toMatchObject({ name: "web", label: "Web" });
      expect(writeText.mock.calls[0]![0]).toContain('\n  "name": "web"');
      expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
      act(() => vi.advanceTimersByTime(2000));
      expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
    dragSheetUp(window.innerHeight / 10);
    expect(sheet().style.height).toBe("75vh");
    closeSheet();
    await chooseFromMenu("web", "View JSON");
    expect(sheet().style.height).toBe("65vh");
  });

  it("opens the manifest and overrides from the status bar", async () => {
    const { store } = await dashboardWith([service("web")]);
    act(() =>
      store.setState({
        manifest: { version: "1", source: "https://example.test/m.json", services: { web: { port: 1 } } },
        serviceOverrides: { web: { env: { A: "1" } }, db: {} },
      }),
    );
    fireEvent.click(screen.getByRole("button", { name: "View manifest JSON" }));
    expect(sheet().textContent).toContain("Raw Manifest JSON");
    expect(sheet().textContent).toContain("Manifest version 1 from https://example.test/m.json");
    closeSheet();

    expect(screen.getByTitle("Service overrides for web, db - Click icon to view JSON")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "View overrides JSON" }));
    expect(sheet().textContent).toContain("Service Overrides JSON");
    expect(sheet().textContent).toContain("2 service(s) with overrides");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(JSON.parse(writeText.mock.calls[0]![0])).toEqual({ web: { env: { A: "1" } }, db: {} });
    expect(toast.success).toHaveBeenLastCalledWith("Service config copied to clipboard");
  });
});
