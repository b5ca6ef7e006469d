import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { draggedHeight, keyedHeight } from "../lib/sheet-height";
import { useModalFocus } from "./use-modal-focus";

export interface ResizableBottomSheetProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  children: ReactNode;
  // Heights in percent of the window height.
  defaultHeight?: number;
  minHeight?: number;
  maxHeight?: number;
  label?: string;
}

interface Drag {
  pointerId: number;
  startY: number;
  startHeight: number;
}

// A panel sliding up from the bottom of the window. Its height lives as long as the component:
// a caller that keeps it mounted keeps the last height, one that mounts it per opening starts
// from the default each time.
export function ResizableBottomSheet({ open, onOpenChange, children, defaultHeight = 65, minHeight = 15, maxHeight = 90, label }: ResizableBottomSheetProps) {
  const [height, setHeight] = useState(defaultHeight);
  const [dragging, setDragging] = useState(false);
  const dragRef = useRef<Drag | null>(null);
  const sheetRef = useRef<HTMLElement>(null);
  // Focus goes to the sheet itself, which announces its label; Tab then reaches the handle, the
  // close button and the content, and stays in the sheet.
  useModalFocus(sheetRef, open, { onEscape: () => onOpenChange(false), initialFocus: sheetRef });

  // The cursor has to show resizing wherever the pointer goes during the drag, not only on the handle.
  useEffect(() => {
    if (!dragging) return;
    const { cursor, userSelect } = document.body.style;
    document.body.style.cursor = "ns-resize";
    document.body.style.userSelect = "none";
    return () => {
      document.body.style.cursor = cursor;
      document.body.style.userSelect = userSelect;
    };
  }, [dragging]);

  if (!open) return null;

  const begin = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    // Captured, the handle receives the release even when it happens outside it or the window.
    event.currentTarget.setPointerCapture(event.pointerId);
    dragRef.current = { pointerId: event.pointerId, startY: event.clientY, startHeight: height };
    setDragging(true);
  };
  const move = (event: PointerEvent<HTMLDivElement>) => {
    const drag = dragRef.current;
    if (!drag || drag.pointerId !== event.pointerId) return;
    setHeight(draggedHeight(drag.startHeight, drag.startY, event.clientY, window.innerHeight, { min: minHeight, max: maxHeight }));
  };
  // The window-splitter keys: arrows by 5 % of the window, Page keys by 20 %, Home and End to
  // the limits.
  const onHandleKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = keyedHeight(height, event.key, { min: minHeight, max: maxHeight });
    if (next === null) return;
    event.preventDefault();
    setHeight(next);
  };
  const end = (event: PointerEvent<HTMLDivElement>) => {
    if (dragRef.current?.pointerId !== event.pointerId) return;
    dragRef.current = null;
    setDragging(false);
  };

  return (
    <div className="fixed inset-0 z-40">
      <div className="absolute inset-0 bg-black/30" onClick={() => onOpenChange(false)} />
      <section ref={sheetRef} role="dialog" aria-modal="true" aria-label={label} tabIndex={-1} style={{ height: `${height}vh` }}
        className="absolute inset-x-0 bottom-0 flex flex-col rounded-t-xl bg-white shadow-2xl outline-none transition-transform duration-200 starting:translate-y-full">
        <div role="separator" tabIndex={0} aria-orientation="horizontal" aria-label="Resize" aria-valuenow={Math.round(height)}
          aria-valuemin={minHeight} aria-valuemax={maxHeight} aria-valuetext={`${Math.round(height)}% of the window height`}
          title="Drag, or use the arrow keys, to resize"
          className="group flex h-6 shrink-0 cursor-ns-resize touch-none items-center justify-center rounded-t-xl outline-none focus-visible:ring-2 focus-visible:ring-blue-500"
          onKeyDown={onHandleKey} onPointerDown={begin} onPointerMove={move} onPointerUp={end} onPointerCancel={end} onLostPointerCapture={end}>
          <span className="h-1.5 w-12 rounded-full bg-gray-300 group-focus-visible:bg-blue-500" />
        </div>
        <button type="button" aria-label="Close" title="Close"
          className="absolute right-2 top-0.5 z-10 rounded px-1.5 text-lg leading-5 text-gray-500 hover:bg-gray-100" onClick={() => onOpenChange(false)}>
          ×
        </button>
        <div className="flex min-h-0 flex-1 flex-col overflow-hidden">{children}</div>
      </section>
    </div>
  );
}
