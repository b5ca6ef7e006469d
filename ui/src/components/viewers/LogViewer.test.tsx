import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { LogEntry } from "../../api/types";
import { LogViewer, type LogViewerProps } from "./LogViewer";

const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

const entry = (level: string, message: string, index = 0): LogEntry => ({
  timestamp: `2026-01-01T00:00:0${index}Z`, level, message, source: "stdout",
});
const sample = [
  entry("info", "server started", 0),
  entry("WARNING", "disk almost full", 1),
  entry("fatal", "it broke", 2),
  entry("error", "\x1b[31mred failure\x1b[0m", 3),
];

function viewer(logs: LogEntry[], props: Partial<LogViewerProps> = {}) {
  const handlers = { onRefresh: vi.fn(), onLineCountChange: vi.fn(), onAutoRefreshChange: vi.fn() };
  render(<LogViewer serviceName="api" logs={logs} loading={false} lineCount={100} autoRefresh={false} {...handlers} {...props} />);
  return handlers;
}

const rowElements = () => within(screen.getByRole("listbox")).queryAllByRole("option");
const rows = () => rowElements().map((row) => row.textContent);
const search = (text: string) => fireEvent.change(screen.getByPlaceholderText("Search logs..."), { target: { value: text } });
const writeText = vi.fn(async (_text: string) => undefined);

beforeEach(() => {
  toast.success.mockReset();
  writeText.mockReset().mockResolvedValue(undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});

describe("log viewer", () => {
  it("shows rows with position, level and rendered message, and counts levels over all lines", () => {
    viewer(sample);
    expect(rows()).toEqual(["1INFOserver started", "2WARNdisk almost full", "3UNKNOWNit broke", "4ERRORred failure"]);
    expect(screen.getByText("red failure").style.color).not.toBe("");
    const level = screen.getByRole("combobox", { name: "Level" });
    expect(within(level).getAllByRole("option").map((option) => option.textContent)).toEqual(
      ["All levels", "Error (1)", "Warn (1)", "Info (1)", "Debug (0)", "Trace (0)"],
    );
    expect(screen.getByText("4 lines")).toBeTruthy();
    expect(screen.getByText("Paused")).toBeTruthy();
  });

  it("filters by search and level and says when nothing matches", () => {
    viewer(sample);
    search("STARTED");
    expect(rows()).toEqual(["1INFOserver started"]);
    expect(screen.getByText("1 of 4 lines")).toBeTruthy();
    fireEvent.change(screen.getByRole("combobox", { name: "Level" }), { target: { value: "warn" } });
    expect(rows()).toEqual([]);
    expect(screen.getByText("No logs match your filters")).toBeTruthy();
  });

  it("says when there are no logs at all", () => {
    viewer([]);
    expect(screen.getByText("No logs available")).toBeTruthy();
  });

  it("shows markup in a message as text", () => {
    viewer([entry("info", "<img src=x onerror=alert(1)><b>x</b>")]);
    expect(document.querySelector("img, b")).toBeNull();
    expect(rows()).toEqual(["1INFO<img src=x onerror=alert(1)><b>x</b>"]);
  });

  it("copies the selected lines in order, then all filtered lines", async () => {
    viewer(sample);
    const [first, , third] = rowElements();
    fireEvent.click(third!);
    fireEvent.click(first!, { ctrlKey: true });
    expect(screen.getByText("Selected: 2")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByTitle("Copy 2 selected lines")));
    expect(writeText).toHaveBeenLastCalledWith("[2026-01-01T00:00:00Z] [INFO] server started\n[2026-01-01T00:00:02Z] [FATAL] it broke");
    expect(toast.success).toHaveBeenLastCalledWith("2 lines copied to clipboard");

    fireEvent.click(screen.getByTitle("Clear selection"));
    expect(screen.queryByText(/^Selected:/)).toBeNull();
    search("full");
    await act(async () => fireEvent.click(screen.getByTitle("Copy all logs")));
    expect(writeText).toHaveBeenLastCalledWith("[2026-01-01T00:00:01Z] [WARNING] disk almost full");
    expect(toast.success).toHaveBeenLastCalledWith("All logs copied to clipboard");
  });

  it("reports no copy when the clipboard refuses it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    writeText.mockRejectedValue(new Error("denied"));
    viewer(sample);
    await act(async () => fireEvent.click(screen.getByTitle("Copy all logs")));
    expect(toast.success).not.toHaveBeenCalled();
  });

  it("downloads the filtered lines as a named file through a temporary link", async () => {
    const blobs: Blob[] = [];
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    try {
      const createObjectURL = vi.fn((blob: Blob) => (blobs.push(blob), "blob:logs"));
      const revokeObjectURL = vi.fn();
      Object.assign(URL, { createObjectURL, revokeObjectURL });
      const clicked = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
        expect(this.download).toBe("api-logs-1700000000000.log");
        expect(this.href).toBe("blob:logs");
      });
      viewer(sample);
      search("broke");
      fireEvent.click(screen.getByTitle("Download logs"));
      expect(clicked).toHaveBeenCalledOnce();
      expect(toast.success).toHaveBeenLastCalledWith("Downloaded logs for api");
      vi.runAllTimers();
      expect(revokeObjectURL).toHaveBeenCalledWith("blob:logs");
      expect(document.querySelector("a[download]")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
    const reader = new FileReader();
    const read = new Promise((resolve) => (reader.onload = () => resolve(reader.result)));
    reader.readAsText(blobs[0]!);
    expect(await read).toBe("[2026-01-01T00:00:02Z] [FATAL] it broke");
  });

  it("draws rows only around the view, starting at the end, with wrapping off and on", () => {
    viewer(Array.from({ length: 1000 }, (_, index) => entry("info", `line ${index + 1}`)));
    const drawn = rowElements();
    expect(drawn.length).toBeLessThan(100);
    expect(drawn.at(-1)!.getAttribute("aria-posinset")).toBe("1000");
    expect(drawn.at(-1)!.getAttribute("aria-setsize")).toBe("1000");
    expect(drawn.at(-1)!.textContent).toBe("1000INFOline 1000");
    fireEvent.click(screen.getByTitle("Toggle line wrapping"));
    const wrapped = rowElements();
    expect(wrapped.length).toBeLessThan(100);
    expect(wrapped.at(-1)!.getAttribute("aria-posinset")).toBe("1000");
  });

  it("hands refresh, line count and auto-refresh to the caller", () => {
    const handlers = viewer(sample, { loading: true, autoRefresh: true });
    expect((screen.getByTitle("Refresh logs") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Live")).toBeTruthy();
    fireEvent.change(screen.getByRole("combobox", { name: "Lines" }), { target: { value: "500" } });
    expect(handlers.onLineCountChange).toHaveBeenCalledWith(500);
    fireEvent.click(screen.getByTitle("Toggle auto-refresh"));
    expect(handlers.onAutoRefreshChange).toHaveBeenCalledWith(false);
  });
});
