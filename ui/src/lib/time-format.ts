// "1d 2h 3m 4s": the non-zero parts, seconds also when every part is zero.
export function formatDuration(totalSeconds: number): string {
  const seconds = Math.floor(totalSeconds);
  const parts: [number, string][] = [
    [Math.floor(seconds / 86_400), "d"],
    [Math.floor((seconds % 86_400) / 3_600), "h"],
    [Math.floor((seconds % 3_600) / 60), "m"],
    [seconds % 60, "s"],
  ];
  const shown = parts.filter(([value]) => value > 0).map(([value, unit]) => `${value}${unit}`);
  return shown.length ? shown.join(" ") : "0s";
}

function parseTime(time: string | null | undefined): number | undefined {
  if (!time) return undefined;
  const ms = Date.parse(time);
  return Number.isNaN(ms) ? undefined : ms;
}

export function formatUptime(since: string | null | undefined, nowMs: number): string {
  const start = parseTime(since);
  if (start === undefined || start > nowMs) return "N/A";
  return formatDuration((nowMs - start) / 1000);
}

// A time up to `graceMs` past is "due now": the engine acts on it at its next cycle. Only later
// than that is it overdue.
export function formatCountdown(target: string | null | undefined, nowMs: number, graceMs = 0): string {
  const end = parseTime(target);
  if (end === undefined) return "N/A";
  const remaining = (end - nowMs) / 1000;
  if (remaining >= 0) return formatDuration(remaining);
  const overdue = -remaining;
  if (overdue * 1000 <= graceMs) return "due now";
  if (overdue < 60) return `${Math.floor(overdue)}s overdue`;
  if (overdue < 3_600) return `${Math.floor(overdue / 60)}m overdue`;
  return `${Math.floor(overdue / 3_600)}h overdue`;
}

export type CountdownTone = "overdue" | "due" | "soon" | "near" | "later";

export function countdownTone(target: string, nowMs: number, graceMs = 0): CountdownTone {
  const remaining = (Date.parse(target) - nowMs) / 1000;
  if (remaining < 0) return -remaining * 1000 <= graceMs ? "due" : "overdue";
  if (remaining < 60) return "soon";
  if (remaining < 300) return "near";
  return "later";
}
