import { countdownTone, formatCountdown, formatUptime, type CountdownTone } from "../lib/time-format";
import { useNow } from "../lib/ticker";

// Leaves that follow the shared ticker, so only they re-render each second, not their card.
export function Uptime({ since }: { since: string | null | undefined }) {
  return <>{formatUptime(since, useNow())}</>;
}

const toneClasses: Record<CountdownTone, string> = {
  overdue: "bg-red-100 text-red-700 animate-pulse",
  soon: "bg-orange-100 text-orange-700",
  near: "bg-yellow-100 text-yellow-800",
  later: "bg-blue-100 text-blue-700",
};

export function CountdownBadge({ target, destructive }: { target: string | null | undefined; destructive?: boolean }) {
  const now = useNow();
  if (!target || Number.isNaN(Date.parse(target))) return null;
  const tone = countdownTone(target, now);
  const classes = destructive && tone !== "overdue" ? "bg-red-100 text-red-700" : toneClasses[tone];
  return (
    <span data-tone={tone} className={`rounded px-1.5 py-0.5 font-mono text-xs ${classes}`}>
      {formatCountdown(target, now)}
    </span>
  );
}
