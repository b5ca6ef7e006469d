import { describe, expect, it } from "vitest";
import { countdownTone, formatCountdown, formatUptime } from "./time-format";

const now = Date.parse("2026-03-01T12:00:00Z");
const at = (offsetSeconds: number) => new Date(now + offsetSeconds * 1000).toISOString();

describe("time formats", () => {
  it.each([
    [undefined, "N/A"],
    [null, "N/A"],
    ["not a time", "N/A"],
    [at(5), "N/A"],
    [at(0), "0s"],
    [at(-0.4), "0s"],
    [at(-59), "59s"],
    [at(-300), "5m"],
    [at(-3_600), "1h"],
    [at(-(86_400 + 2 * 3_600 + 3 * 60 + 4)), "1d 2h 3m 4s"],
    [at(-(2 * 86_400 + 7)), "2d 7s"],
  ])("uptime since %s is %s", (since, text) => {
    expect(formatUptime(since, now)).toBe(text);
  });

  it.each([
    [undefined, "N/A"],
    [at(0), "0s"],
    [at(90), "1m 30s"],
    [at(3 * 86_400), "3d"],
    [at(-1), "1s overdue"],
    [at(-59.9), "59s overdue"],
    [at(-60), "1m overdue"],
    [at(-3_599), "59m overdue"],
    [at(-3_600), "1h overdue"],
    [at(-30 * 3_600), "30h overdue"],
  ])("countdown to %s is %s", (target, text) => {
    expect(formatCountdown(target, now)).toBe(text);
  });

  it.each([
    [at(-1), "overdue"],
    [at(0), "soon"],
    [at(59), "soon"],
    [at(60), "near"],
    [at(299), "near"],
    [at(300), "later"],
  ])("a countdown to %s has the tone %s", (target, tone) => {
    expect(countdownTone(target, now)).toBe(tone);
  });
});

describe("the engine's grace", () => {
  const now = Date.parse("2026-03-01T12:00:00Z");
  const at = (offsetSeconds: number) => new Date(now + offsetSeconds * 1000).toISOString();
  it.each([
    [at(-1), "due now", "due"],
    [at(-7), "due now", "due"],
    [at(-7.5), "7s overdue", "overdue"],
    [at(-120), "2m overdue", "overdue"],
    [at(3), "3s", "soon"],
  ])("with 7 s of grace, %s reads %s (%s)", (target, text, tone) => {
    expect(formatCountdown(target, now, 7_000)).toBe(text);
    expect(countdownTone(target, now, 7_000)).toBe(tone);
  });
});
