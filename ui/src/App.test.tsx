import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import type { FetchFunction } from "./api/request";
import { createAppStore } from "./store/app-store";
import { fakeClient } from "./test/fake-client";

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => vi.useRealTimers());

describe("start-up gate", () => {
  it("probes every 500 ms until the engine answers, then initializes the store once", async () => {
    let answers = 0;
    const probe = vi.fn<FetchFunction>(async () => {
      if (++answers < 3) throw new TypeError("Failed to fetch");
      return new Response("{}", { status: 200 });
    });
    const client = fakeClient();
    const store = createAppStore(client);
    render(<App store={store} apiBase="http://engine" insideShell fetchImpl={probe} />);
    expect(screen.getByText("Starting Corvane service...")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(499));
    expect(probe).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(probe).toHaveBeenCalledTimes(2);
    expect(client.getOrchestratorStatus).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(probe).toHaveBeenCalledTimes(3);
    expect(console.log).toHaveBeenCalledWith("[Service] API is ready");
    expect(client.getOrchestratorStatus).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("Starting Corvane service...")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(probe).toHaveBeenCalledTimes(3);
  });
});
