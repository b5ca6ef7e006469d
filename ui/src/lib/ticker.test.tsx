import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Uptime } from "../components/TimeDisplays";
import { tickerListenerCount } from "./ticker";

afterEach(() => vi.useRealTimers());

describe("shared ticker", () => {
  it("drives every time display from one interval, stopped when none is shown", () => {
    vi.useFakeTimers({ now: Date.parse("2026-03-01T12:00:00Z") });
    const setIntervalSpy = vi.spyOn(globalThis, "setInterval");
    const { unmount } = render(
      <>
        {Array.from({ length: 20 }, (_, index) => (
          <p key={index} data-testid="uptime"><Uptime since="2026-03-01T11:59:00Z" /></p>
        ))}
      </>,
    );
    expect(setIntervalSpy).toHaveBeenCalledTimes(1);
    expect(tickerListenerCount()).toBe(20);
    expect(screen.getAllByTestId("uptime")[0]?.textContent).toBe("1m");
    act(() => vi.advanceTimersByTime(5_000));
    expect(screen.getAllByTestId("uptime").every((p) => p.textContent === "1m 5s")).toBe(true);
    unmount();
    expect(tickerListenerCount()).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});
