import { useCallback, useLayoutEffect, useRef } from "react";

// Keeps a scrolled list at its end while the user leaves it there; once scrolled up, it stays put.
export function useStickToBottom<T extends HTMLElement>(content: unknown) {
  const ref = useRef<T>(null);
  const atBottom = useRef(true);
  const onScroll = useCallback(() => {
    const element = ref.current;
    if (element) atBottom.current = element.scrollHeight - element.scrollTop - element.clientHeight <= 10;
  }, []);
  useLayoutEffect(() => {
    const element = ref.current;
    if (element && atBottom.current) element.scrollTop = element.scrollHeight;
  }, [content]);
  return { ref, onScroll };
}
