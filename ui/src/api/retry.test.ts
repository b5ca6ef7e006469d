import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { withRetry } from "./retry";

describe("withRetry", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("tries ten times, 500 ms apart, then raises the last error", async () => {
    let calls = 0;
    const outcome = withRetry(async () => {
      calls++;
      throw new Error(`failure ${calls}`);
    }).catch((error: Error) => error);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(499);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toBe(2);
    await vi.advanceTimersByTimeAsync(8 * 500);
    expect(calls).toBe(10);
    expect((await outcome).message).toBe("failure 10");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(calls).toBe(10);
  });

  it("returns the first success", async () => {
    let calls = 0;
    const outcome = withRetry(async () => {
      if (++calls < 3) throw new Error("not yet");
      return "status";
    });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await outcome).toBe("status");
    expect(calls).toBe(3);
  });
});
