import { useLayoutEffect, useRef } from "react";
import { countdownTone, formatCountdown, formatUptime, type CountdownTone } from "../lib/time-format";
import { onTick } from "../lib/ticker";

// Leaves that follow the shared ticker by writing their own element: a second passing touches
// their text (and a badge's tone), and re-renders nothing.
function useTickingElement<T extends HTMLElement>(paint: (element: T, now: number) => void, deps: unknown[]) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    paint(element, Date.now());
    return onTick((now) => paint(element, now));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return ref;
}

function setText(element: HTMLElement, text: string) {
  if (element.textContent !== text) element.textContent = text;
}

export function Uptime({ since }: { since: string | null | undefined }) {
  const ref = useTickingElement<HTMLSpanElement>((element, now) => setText(element, formatUptime(since, now)), [since]);
  return <span ref={ref} className="tabular-nums" />;
}

// Nothing pulses (R63): an overdue time is red, that is all.
const toneClasses: Record<CountdownTone, string> = {
  overdue: "bg-red-100 text-red-700",
  due: "bg-orange-100 text-orange-700",
  soon: "bg-orange-100 text-orange-700",
  near: "bg-yellow-100 text-yellow-800",
  later: "bg-blue-100 text-blue-700",
};

export interface CountdownBadgeProps {
  target: string | null | undefined;
  destructive?: boolean;
  // How late the time may be before it reads "overdue": the engine acts on its next cycle.
  graceMs?: number;
}

export function CountdownBadge({ target, destructive, graceMs = 0 }: CountdownBadgeProps) {
  const valid = Boolean(target) && !Number.isNaN(Date.parse(target ?? ""));
  const ref = useTickingElement<HTMLSpanElement>((element, now) => {
    if (!target) return;
    const tone = countdownTone(target, now, graceMs);
    if (element.dataset.tone !== tone) {
      element.dataset.tone = tone;
      const colours = destructive && tone !== "overdue" ? "bg-red-100 text-red-700" : toneClasses[tone];
      element.className = `rounded px-1.5 py-0.5 font-mono text-xs tabular-nums ${colours}`;
    }
    setText(element, formatCountdown(target, now, graceMs));
  }, [target, destructive, graceMs]);
  if (!valid) return null;
  return <span ref={ref} />;
}
