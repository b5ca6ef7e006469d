import { measureElement, observeElementRect, useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useLayoutEffect, useRef, type RefObject } from "react";
import type { LogLine } from "../../lib/log-lines";
import { ROW_HEIGHT } from "./LogRow";

// Rows drawn above and below the visible ones, so a fast scroll shows no gap.
const OVERSCAN = 8;
// The monospace glyph of the list (12 px) and the room the position and level badge take.
const CHAR_WIDTH = 7.2;
const GUTTER = 110;
const LINE_HEIGHT = 16;

// A wrapped row's height before it is measured: its message's length over the list's width.
function estimateWrapped(line: LogLine | undefined, width: number): number {
  if (!line || width <= GUTTER) return ROW_HEIGHT;
  const perLine = Math.max(20, Math.floor((width - GUTTER) / CHAR_WIDTH));
  return ROW_HEIGHT - LINE_HEIGHT + LINE_HEIGHT * Math.max(1, Math.ceil(line.message.length / perLine));
}

// The scrolled list of log rows, windowed with rows of measured height whether they wrap or not:
// 1,000 lines draw a few dozen rows. It follows new lines while the user stays at its end and
// stays put once they scroll up.
export function useLogList(ref: RefObject<HTMLElement | null>, lines: readonly LogLine[], wrap: boolean) {
  // Noted after each scroll: whether the end of the content is in view.
  const atBottom = useRef(true);
  const virtualizer = useVirtualizer({
    count: lines.length,
    getScrollElement: () => ref.current,
    estimateSize: (index) => (wrap ? estimateWrapped(lines[index], ref.current?.clientWidth ?? 0) : ROW_HEIGHT),
    overscan: OVERSCAN,
    // Drawn at the end from the first frame on, where the view starts.
    initialOffset: () => lines.length * ROW_HEIGHT * 4,
    // Without layout (tests) the window's height stands in for the list's, and a row counts as
    // one line.
    observeElementRect: (instance, notify) =>
      observeElementRect(instance, (rect) => notify(rect.height > 0 ? rect : { width: rect.width, height: window.innerHeight })),
    measureElement: (element, entry, instance) => measureElement(element, entry, instance) || ROW_HEIGHT,
  });

  // Rows change height when wrapping is turned on or off: what was measured no longer holds.
  const wrapRef = useRef(wrap);
  useLayoutEffect(() => {
    if (wrapRef.current === wrap) return;
    wrapRef.current = wrap;
    virtualizer.measure();
  }, [wrap, virtualizer]);

  // Before paint, so no frame shows the list anywhere but at its end. New lines, a filter, or
  // rows measured anew move the view while it was at the end.
  const totalSize = virtualizer.getTotalSize();
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || !atBottom.current) return;
    element.scrollTop = element.scrollHeight;
  }, [ref, lines, wrap, totalSize]);

  const onScroll = useCallback(() => {
    const element = ref.current;
    if (!element) return;
    atBottom.current = element.scrollHeight - element.scrollTop - element.clientHeight <= 10;
  }, [ref]);

  return { virtualizer, items: virtualizer.getVirtualItems(), totalSize, onScroll };
}
