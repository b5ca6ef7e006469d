import { useCallback, useLayoutEffect, useState, type RefObject } from "react";

// Rows drawn above and below the visible ones, so a fast scroll shows no gap.
const OVERSCAN = 6;

interface View {
  top: number;
  height: number;
  // Noted after each scroll: whether the end of the content is in view.
  atBottom: boolean;
}

export interface LogListView {
  // The rows to draw, [start, end).
  start: number;
  end: number;
  onScroll(): void;
}

// The scrolled list of log rows. It follows new lines while the user stays at its end and stays
// put once they scroll up. Rows of fixed height (windowed) are drawn only where they are in view,
// so 1000 lines draw a few dozen; otherwise every row is drawn.
export function useLogListView(ref: RefObject<HTMLElement | null>, content: readonly unknown[], rowHeight: number, windowed: boolean): LogListView {
  const [view, setView] = useState<View>({ top: 0, height: 0, atBottom: true });
  const measure = useCallback(
    (scrolled: boolean) => {
      const element = ref.current;
      if (!element) return;
      const { scrollTop: top, clientHeight: height, scrollHeight } = element;
      setView((was) => {
        const atBottom = scrolled ? scrollHeight - top - height <= 10 : was.atBottom;
        return was.top === top && was.height === height && was.atBottom === atBottom ? was : { top, height, atBottom };
      });
    },
    [ref],
  );
  const onScroll = useCallback(() => measure(true), [measure]);

  // Before paint, so no frame shows the list anywhere but at its end. New content, or rows that
  // change height (wrapping turned on or off), move the view; a change of the noted state does not.
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || !view.atBottom) return;
    element.scrollTop = element.scrollHeight;
    measure(false);
  }, [ref, content, windowed, measure]);

  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => measure(false));
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref, measure]);

  const count = content.length;
  if (!windowed) return { start: 0, end: count, onScroll };
  // Before layout (or without one, as in tests) the window's height stands in for the view's.
  const height = view.height || window.innerHeight;
  const lastTop = Math.max(0, count * rowHeight - height);
  // At the end, the rows are drawn where the scroll is about to go; a list that got shorter is
  // drawn where the browser will clamp the scroll position.
  const top = view.atBottom ? lastTop : Math.min(view.top, lastTop);
  return {
    start: Math.max(0, Math.floor(top / rowHeight) - OVERSCAN),
    end: Math.min(count, Math.ceil((top + height) / rowHeight) + OVERSCAN),
    onScroll,
  };
}
