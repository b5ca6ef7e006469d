import { useCallback, useLayoutEffect, useRef } from "react";
import { countdownTone, formatCountdown, formatUptime, type CountdownTone } from "../lib/time-format";
import { onTick } from "../lib/ticker";

// Only the ticking texts on screen are written each second; one scrolled away, or in a closed
// tooltip, is brought up to date when it shows again.
const onScreen = new WeakSet<Element>();
const repaints = new WeakMap<Element, () => void>();
let visibility: IntersectionObserver | undefined;

function watchVisibility(element: Element, repaint: () => void): () => void {
  if (typeof IntersectionObserver === "undefined") {
    onScreen.add(element);
    return () => onScreen.delete(element);
  }
  visibility ??= new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (!entry.isIntersecting) {
        onScreen.delete(entry.target);
        continue;
      }
      onScreen.add(entry.target);
      repaints.get(entry.target)?.();
    }
  });
  repaints.set(element, repaint);
  visibility.observe(element);
  return () => {
    visibility?.unobserve(element);
    onScreen.delete(element);
    repaints.delete(element);
  };
}

// Leaves that follow the shared ticker by writing their own element: a second passing touches
// their text (and a badge's tone), and re-renders nothing. `paint` is memoised by the caller, so the
// element is painted afresh, and subscribed again, only when what it shows changes.
function useTickingElement<T extends HTMLElement>(paint: (element: T, now: number) => void) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    paint(element, Date.now());
    const unwatch = watchVisibility(element, () => paint(element, Date.now()));
    const untick = onTick((now) => onScreen.has(element) && paint(element, now));
    return () => {
      untick();
      unwatch();
    };
  }, [paint]);
  return ref;
}

// A ticking text sits in a box of its own size with strict containment: the text changing each
// second lays out and paints that box alone, not the card or the grid around it. The box is as
// wide as the text in monospace characters, so only a text of another length resizes it.
function setText(element: HTMLElement, text: string, padding = "0px") {
  if (element.textContent === text) return;
  if (element.textContent?.length !== text.length) element.style.width = `calc(${text.length}ch + ${padding})`;
  element.textContent = text;
}

const tickingBox = "inline-block overflow-hidden whitespace-nowrap align-bottom font-mono [contain:strict]";

export function Uptime({ since }: { since: string | null | undefined }) {
  const paint = useCallback((element: HTMLSpanElement, now: number) => setText(element, formatUptime(since, now)), [since]);
  const ref = useTickingElement(paint);
  return <span ref={ref} className={tickingBox} style={{ height: "1lh" }} />;
}

// Nothing pulses: an overdue time is red, that is all.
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
  const paint = useCallback((element: HTMLSpanElement, now: number) => {
    if (!target) return;
    const tone = countdownTone(target, now, graceMs);
    if (element.dataset.tone !== tone) {
      element.dataset.tone = tone;
      const colours = destructive && tone !== "overdue" ? "bg-red-100 text-red-700" : toneClasses[tone];
      element.className = `${tickingBox} rounded px-1.5 py-0.5 text-xs ${colours}`;
    }
    setText(element, formatCountdown(target, now, graceMs), "0.75rem");
  }, [target, destructive, graceMs]);
  const ref = useTickingElement(paint);
  if (!valid) return null;
  return <span ref={ref} style={{ height: "calc(1lh + 0.25rem)" }} />;
}
