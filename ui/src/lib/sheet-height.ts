export interface HeightLimits {
  min: number;
  max: number;
}

// The sheet's height in percent of the window: the height when the drag began plus the
// distance dragged upward, within the limits.
export function draggedHeight(startHeight: number, startY: number, currentY: number, windowHeight: number, { min, max }: HeightLimits): number {
  const dragged = windowHeight > 0 ? ((startY - currentY) / windowHeight) * 100 : 0;
  return Math.min(max, Math.max(min, startHeight + dragged));
}

export const keyStep = 5;
export const pageStep = 20;

// The height after a key on the resize handle, or null for a key that does not resize. Up makes
// the sheet taller (it grows upward), Down shorter.
export function keyedHeight(height: number, key: string, { min, max }: HeightLimits): number | null {
  const clamp = (value: number) => Math.min(max, Math.max(min, value));
  switch (key) {
    case "ArrowUp":
      return clamp(height + keyStep);
    case "ArrowDown":
      return clamp(height - keyStep);
    case "PageUp":
      return clamp(height + pageStep);
    case "PageDown":
      return clamp(height - pageStep);
    case "Home":
      return min;
    case "End":
      return max;
    default:
      return null;
  }
}
