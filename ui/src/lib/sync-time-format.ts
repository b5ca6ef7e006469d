const second = 1_000;
const minute = 60 * second;
const hour = 60 * minute;
const day = 24 * hour;

// The two largest units: "2d 5h", "3h 7m", "4m 9s", "12s".
export function formatSyncUptime(milliseconds: number | null | undefined): string {
  if (typeof milliseconds !== "number" || !Number.isFinite(milliseconds) || milliseconds <= 0) return "N/A";
  const whole = (unit: number) => Math.floor(milliseconds / unit);
  if (milliseconds >= day) return `${whole(day)}d ${Math.floor((milliseconds % day) / hour)}h`;
  if (milliseconds >= hour) return `${whole(hour)}h ${Math.floor((milliseconds % hour) / minute)}m`;
  if (milliseconds >= minute) return `${whole(minute)}m ${Math.floor((milliseconds % minute) / second)}s`;
  return `${whole(second)}s`;
}

// The sync service writes its times as it likes: epoch milliseconds or a date text.
function toMilliseconds(time: string | number): number {
  return typeof time === "number" ? time : Date.parse(time);
}

export function formatRelativeTime(time: string | number | null | undefined, nowMs: number): string {
  if (time === null || time === undefined || time === "") return "Never";
  const at = toMilliseconds(time);
  if (Number.isNaN(at)) return "Unknown";
  const elapsed = nowMs - at;
  if (elapsed < minute) return "Just now";
  if (elapsed < hour) return `${Math.floor(elapsed / minute)}m ago`;
  if (elapsed < day) return `${Math.floor(elapsed / hour)}h ago`;
  return `${Math.floor(elapsed / day)}d ago`;
}
