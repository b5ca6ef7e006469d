import { describe, expect, it } from "vitest";
import { formatRelativeTime, formatSyncUptime } from "./sync-time-format";

const s = 1_000;
const m = 60 * s;
const h = 60 * m;
const d = 24 * h;

describe("sync service times", () => {
  it.each([
    [undefined, "N/A"],
    [0, "N/A"],
    [12 * s + 999, "12s"],
    [4 * m + 9 * s, "4m 9s"],
    [3 * h + 7 * m + 59 * s, "3h 7m"],
    [2 * d + 5 * h + 30 * m, "2d 5h"],
    [d, "1d 0h"],
  ])("uptime %j ms reads %j", (ms, expected) => {
    expect(formatSyncUptime(ms)).toBe(expected);
  });

  const now = Date.parse("2026-06-01T12:00:00Z");
  it.each<[string | number | null | undefined, string]>([
    [undefined, "Never"],
    [null, "Never"],
    [now - 59 * s, "Just now"],
    [now + 5 * s, "Just now"],
    [now - 60 * s, "1m ago"],
    ["2026-06-01T11:00:01Z", "59m ago"],
    ["2026-06-01T11:00:00Z", "1h ago"],
    [now - 23 * h - 59 * m, "23h ago"],
    [now - 3 * d - 5 * h, "3d ago"],
    ["yesterday", "Unknown"],
  ])("a time of %j reads %j", (time, expected) => {
    expect(formatRelativeTime(time, now)).toBe(expected);
  });
});
